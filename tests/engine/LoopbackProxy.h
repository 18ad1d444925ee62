#ifndef BRELLOW_TESTS_ENGINE_LOOPBACKPROXY_H
#define BRELLOW_TESTS_ENGINE_LOOPBACKPROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small proxy on 127.0.0.1 that speaks HTTP (forwarding and CONNECT
// tunnels) and SOCKS5 (CONNECT, with or without user and password), relays
// to loopback targets and keeps a record of what each client asked.
class LoopbackProxy {
 public:
  struct Record {
    // "forward", "connect" or "socks5".
    std::string kind;
    // host:port as the client named it.
    std::string target;
    // The HTTP request line as the client sent it ("" for SOCKS5).
    std::string requestLine;
    // HTTP: the Proxy-Authorization value; SOCKS5: "user:password" when the
    // client authenticated.
    std::string credentials;
  };

  // SOCKS5 clients must authenticate with these when `user` is not empty.
  explicit LoopbackProxy(std::string user = "", std::string password = "");
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int Port() const { return _port; }
  std::vector<Record> Records();

 private:
  void Accept();
  void Serve(int client);
  void ServeHttp(int client, std::string head);
  void ServeSocks(int client);

  std::string _user;
  std::string _password;
  int _listener;
  int _port;
  std::atomic<bool> _stopping;
  std::thread _acceptor;
  std::mutex _mutex;
  std::vector<Record> _records;
  std::vector<std::thread> _connections;
};

#endif
