/*
 * Runs a test proxy. The constructor binds a listener to a free loopback port and starts an
 * acceptor thread, which polls the listener every 100 ms and gives each accepted client its own
 * thread. Each client thread peeks at the first byte to choose SOCKS5 or HTTP handling and parses
 * the request. It appends a Record under _mutex, then relays bytes both ways between client and
 * target. The destructor sets _stopping, shuts the listener down, joins the acceptor and then
 * every connection thread. Records returns copies, so tests can read them while clients are still
 * being served.
 */
#include "tests/engine/LoopbackProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Loops because recv may return fewer bytes than asked. A closed peer (0) or an error (-1) ends it
// with false and can leave the buffer partly filled.
bool ReadExactly(int fd, void* buffer, size_t length) {
  char* at = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = recv(fd, at, length, 0);
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. The failure comes back as -1
// and false instead of ending the test process.
bool WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Resolves IPv4 only and connects to the first address the lookup returns. It returns a connected
// descriptor, or -1 when the lookup or the connect fails.
int ConnectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Copies both ways until either side closes.
void Relay(int a, int b) {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Thirty seconds with no data on either side, or a poll error, ends the relay.
    if (poll(fds, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      // Bytes read from one side go to the other, fds[1 - i]. End of stream, a read error or a
      // failed write stops both directions.
      if (n <= 0 || !WriteAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
    }
  }
}

// "host:port" into its parts; the port defaults to `defaultPort`.
void SplitTarget(const std::string& target, std::string& host, std::string& port, const char* defaultPort) {
  // rfind takes the last colon, so "a.test:8080" gives host "a.test" and port "8080". A target
  // with no colon keeps defaultPort.
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) {
    host = target;
    port = defaultPort;
  } else {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
}

}  // namespace

LoopbackProxy::LoopbackProxy(std::string user, std::string password)
    : _user(std::move(user)), _password(std::move(password)), _listener(-1), _port(0), _stopping(false) {
  // If socket, bind, listen or getsockname fails, the constructor returns early with _port still 0
  // and no acceptor thread.
  _listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address is value-initialised, so it binds port 0 and the system picks a free port.
  // getsockname then writes the chosen port back into address for _port.
  if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(_listener, 16) != 0 ||
      getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  _port = ntohs(address.sin_port);
  _acceptor = std::thread(&LoopbackProxy::Accept, this);
}

LoopbackProxy::~LoopbackProxy() {
  // _stopping is set before the listener is shut down. The acceptor, waking from poll, then sees
  // it and returns instead of accepting again.
  _stopping = true;
  shutdown(_listener, SHUT_RDWR);
  if (_acceptor.joinable()) _acceptor.join();
  close(_listener);
  // Connection threads are joined only after the acceptor can no longer add to _connections. Each
  // ends when its client or target closes, or after 30 quiet seconds in Relay.
  for (std::thread& connection : _connections) connection.join();
}

std::vector<LoopbackProxy::Record> LoopbackProxy::Records() {
  std::lock_guard<std::mutex> lock(_mutex);
  // Returns a copy taken under the lock, so the caller reads a stable list while connection
  // threads keep appending.
  return _records;
}

void LoopbackProxy::Accept() {
  for (;;) {
    pollfd entry{_listener, POLLIN, 0};
    // The 100 ms timeout bounds how long the destructor waits for the acceptor to notice
    // _stopping.
    if (poll(&entry, 1, 100) < 0 || _stopping) return;
    if (entry.revents == 0) continue;
    int client = accept(_listener, nullptr, nullptr);
    if (client < 0) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _connections.emplace_back(&LoopbackProxy::Serve, this, client);
  }
}

void LoopbackProxy::Serve(int client) {
  char first;
  // MSG_PEEK leaves the byte in the socket, so the chosen handler still reads the request from its
  // first byte. A client that closes before sending anything is simply closed.
  if (recv(client, &first, 1, MSG_PEEK) == 1) {
    if (first == 0x05) {
      ServeSocks(client);
    } else {
      std::string head;
      char c;
      // Reads one byte at a time so nothing after the blank line that ends the head is consumed.
      // The loop also stops at 65536 bytes or when the client closes.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && recv(client, &c, 1, 0) == 1)
        head += c;
      ServeHttp(client, head);
    }
  }
  close(client);
}

void LoopbackProxy::ServeHttp(int client, std::string head) {
  Record record;
  record.requestLine = head.substr(0, head.find("\r\n"));
  size_t auth = head.find("\r\nProxy-Authorization: ");
  if (auth != std::string::npos) {
    size_t start = auth + strlen("\r\nProxy-Authorization: ");
    record.credentials = head.substr(start, head.find("\r\n", start) - start);
  }
  std::string method = record.requestLine.substr(0, record.requestLine.find(' '));
  size_t targetStart = method.size() + 1;
  std::string target = record.requestLine.substr(targetStart, record.requestLine.find(' ', targetStart) - targetStart);
  std::string host, port;
  int upstream;
  if (method == "CONNECT") {
    record.kind = "connect";
    record.target = target;
    SplitTarget(target, host, port, "443");
    upstream = ConnectTo(host, port);
    // The 200 reply goes out only once the upstream connection exists. A failed connect leaves
    // upstream at -1, so the record is still kept and the client is closed with no reply.
    if (upstream < 0 || !WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) upstream = -1;
  } else {
    // "GET http://host:port/path HTTP/1.1" goes to host:port as "GET /path".
    record.kind = "forward";
    std::string rest = target.substr(target.find("://") + 3);
    size_t slash = rest.find('/');
    record.target = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    SplitTarget(record.target, host, port, "80");
    upstream = ConnectTo(host, port);
    // rfind(' ') keeps the protocol word, giving "GET /x?y=1 HTTP/1.1". The rest of the head
    // follows unchanged from the CRLF after the request line, Proxy-Authorization included.
    std::string line = method + " " + path + record.requestLine.substr(record.requestLine.rfind(' '));
    if (upstream >= 0 && !WriteAll(upstream, line + head.substr(record.requestLine.size()))) {
      close(upstream);
      upstream = -1;
    }
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Each HTTP client adds exactly one record, before any relaying, whether or not the upstream
    // connection worked.
    _records.push_back(record);
  }
  if (upstream < 0) return;
  Relay(client, upstream);
  close(upstream);
}

void LoopbackProxy::ServeSocks(int client) {
  Record record;
  record.kind = "socks5";
  unsigned char greeting[2];
  // greeting[1] is the count of method bytes that follow, read next into methods.
  if (!ReadExactly(client, greeting, 2)) return;
  std::string methods(greeting[1], '\0');
  if (!ReadExactly(client, &methods[0], methods.size())) return;
  // Method 0x02 (user and password) is required when a user was configured, otherwise 0x00. A
  // client that does not offer it gets the refusal and leaves no record.
  unsigned char wanted = _user.empty() ? 0x00 : 0x02;
  if (methods.find(static_cast<char>(wanted)) == std::string::npos) {
    WriteAll(client, std::string("\x05\xff", 2));
    return;
  }
  WriteAll(client, std::string("\x05", 1) + static_cast<char>(wanted));
  if (wanted == 0x02) {
    unsigned char version, length;
    // The user and the password each come with a one-byte length prefix. The variable length is
    // reused for the second prefix.
    if (!ReadExactly(client, &version, 1) || !ReadExactly(client, &length, 1)) return;
    std::string user(length, '\0');
    if (!ReadExactly(client, &user[0], length) || !ReadExactly(client, &length, 1)) return;
    std::string password(length, '\0');
    if (!ReadExactly(client, &password[0], length)) return;
    // Credentials are filled in before the match check. A rejected client still leaves no record,
    // because the record is only pushed after the address is read.
    record.credentials = user + ":" + password;
    bool accepted = user == _user && password == _password;
    WriteAll(client, std::string("\x01", 1) + (accepted ? '\0' : '\x01'));
    if (!accepted) return;
  }
  unsigned char request[4];
  if (!ReadExactly(client, request, 4)) return;
  std::string host;
  // request[3] picks the address form. 0x03 reads a length-prefixed host name and 0x01 reads four
  // bytes shown dotted. Any other value ends the session with no reply and no record.
  if (request[3] == 0x03) {
    unsigned char length;
    if (!ReadExactly(client, &length, 1)) return;
    host.assign(length, '\0');
    if (!ReadExactly(client, &host[0], length)) return;
  } else if (request[3] == 0x01) {
    unsigned char address[4];
    if (!ReadExactly(client, address, 4)) return;
    host = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
           "." + std::to_string(address[3]);
  } else {
    return;
  }
  unsigned char portBytes[2];
  if (!ReadExactly(client, portBytes, 2)) return;
  // The port is big-endian: bytes 0x1F 0x90 give 31 × 256 + 144 = 8080.
  std::string port = std::to_string(portBytes[0] * 256 + portBytes[1]);
  record.target = host + ":" + port;
  {
    // The record is kept before the connect, so a target that refuses still shows up in Records.
    std::lock_guard<std::mutex> lock(_mutex);
    _records.push_back(record);
  }
  int upstream = ConnectTo(host, port);
  if (upstream < 0) {
    // The two replies differ only in the second byte: 0x05 when the connect failed, 0x00 before
    // relaying starts.
    WriteAll(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  WriteAll(client, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  Relay(client, upstream);
  close(upstream);
}
