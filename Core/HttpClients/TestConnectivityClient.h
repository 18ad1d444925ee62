#ifndef BRELLOW_CORE_HTTPCLIENTS_TESTCONNECTIVITYCLIENT_H
#define BRELLOW_CORE_HTTPCLIENTS_TESTCONNECTIVITYCLIENT_H

#include <memory>

class CurlHttpClientImpl;

// Asks whether the internet can be reached: one plain-HTTP GET of the
// address "ConnectivityTestUrl", without credentials, owner or retries.
class TestConnectivityClient {
 public:
  // The longest a probe may take, so that a server that accepts and then
  // stays silent cannot hold the caller.
  static constexpr int kTimeoutSeconds = 20;

  TestConnectivityClient();
  virtual ~TestConnectivityClient();
  TestConnectivityClient(const TestConnectivityClient&) = delete;
  TestConnectivityClient& operator=(const TestConnectivityClient&) = delete;

  // True when the last response of the probe (after redirects) is 200 or
  // 302. Blocks for the probe, up to kTimeoutSeconds: any thread but an
  // event loop's, which would stall meanwhile.
  bool Execute();

 private:
  std::unique_ptr<CurlHttpClientImpl> _client;
};

#endif
