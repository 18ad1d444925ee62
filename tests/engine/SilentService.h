#ifndef BRELLOW_TESTS_ENGINE_SILENTSERVICE_H
#define BRELLOW_TESTS_ENGINE_SILENTSERVICE_H

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// A loopback port that takes connections and never answers: a request
// posted there keeps its sender busy until the sender's processor shuts
// down (or its transfer times out, after 20 s). The kernel completes the
// connections; nothing reads them, so no TLS handshake ever ends.
class SilentService {
 public:
  SilentService() : _socket(socket(AF_INET, SOCK_STREAM, 0)), _port(0) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (_socket >= 0 && bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(_socket, 64) == 0 && getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      _port = ntohs(address.sin_port);
  }
  ~SilentService() {
    for (int connection : _connections) close(connection);
    if (_socket >= 0) close(_socket);
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  // Writes "roots.pem" into `folder` with a certificate of its own, so that
  // a client trusting that folder goes as far as the handshake; true when
  // written.
  static bool WriteRoots(const std::string& folder) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool written = false;
    if (key != nullptr && certificate != nullptr) {
      ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
      X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
      X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
      X509_NAME* name = X509_get_subject_name(certificate);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("silent"), -1, -1,
                                 0);
      X509_set_issuer_name(certificate, name);
      X509_set_pubkey(certificate, key);
      if (X509_sign(certificate, key, EVP_sha256()) > 0) {
        FILE* file = fopen((folder + "/roots.pem").c_str(), "w");
        if (file != nullptr) {
          written = PEM_write_X509(file, certificate) == 1;
          written = fclose(file) == 0 && written;
        }
      }
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return written;
  }

  // Waits up to `milliseconds` for a sender's connection, which it keeps
  // open and unanswered; true when one came. A sender whose connection has
  // come is past everything it does before it sends.
  bool WaitForConnection(int milliseconds = 20000) {
    pollfd listening = {_socket, POLLIN, 0};
    if (_socket < 0 || poll(&listening, 1, milliseconds) != 1) return false;
    int connection = accept(_socket, nullptr, nullptr);
    if (connection < 0) return false;
    _connections.push_back(connection);
    return true;
  }

  // The address of `path` there; empty when the port could not be opened.
  std::string Url(const std::string& path) const {
    return _port == 0 ? std::string() : "https://127.0.0.1:" + std::to_string(_port) + path;
  }

 private:
  int _socket;
  int _port;
  std::vector<int> _connections;
};

#endif
