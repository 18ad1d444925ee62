#ifndef BRELLOW_CORE_HTTPCLIENTS_PROXY_H
#define BRELLOW_CORE_HTTPCLIENTS_PROXY_H

#include <string>

// The proxy a request goes through.
class Proxy {
 public:
  enum Type {
    TYPE_HTTP = 1,
    // An HTTP proxy asked to tunnel the connection (CONNECT).
    TYPE_HTTPS_TUNNEL = 2,
    // Host names are resolved by the proxy.
    TYPE_SOCKS5 = 3
  };

  int _type = 0;
  std::string _host;
  int _port = 0;
  // Empty for a proxy without credentials.
  std::string _user;
  std::string _password;
};

#endif
