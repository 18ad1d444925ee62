/*
 * Checks that HTTP requests and the connectivity probe ask the installed ProxyResolver for a proxy
 * and then go through a local LoopbackProxy of the kind it names. Each test installs a
 * FixedProxyResolver in SetUp and sets its proxy with UseProxy. It then sends a request with Get
 * or a TestConnectivityClient and compares what the proxy recorded with what the service received.
 * TearDown uninstalls the resolver so no later code keeps a pointer to this fixture's member.
 */
#include "Core/HttpClients/ProxyResolver.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/TestConnectivityClient.h"
#include "app/config/ConfigManager.h"
#include "tests/engine/LoopbackProxy.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Names one proxy for every address, or none.
class FixedProxyResolver : public ProxyResolver {
 public:
  // Every call is recorded in asked and ORs its verbose flag into askedVerbose, even when use is
  // false, so tests can see that a lookup happened on a direct connection too.
  bool systemProxyForUrl(const std::string& url, Proxy& proxy, bool verbose) override {
    asked.push_back(url);
    askedVerbose |= verbose;
    // Returning false without touching proxy is what the client takes as no proxy named.
    if (!use) return false;
    proxy = this->proxy;
    return true;
  }
  Proxy proxy;
  bool use = true;
  std::vector<std::string> asked;
  bool askedVerbose = false;
};

class ProxyResolverTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Only a pointer is installed; the resolver must outlive every request the test sends, which
    // holds because TearDown removes it.
    ProxyResolver::Install(&resolver);
  }
  void TearDown() override { ProxyResolver::Install(nullptr); }

  // The proxy always sits on loopback; empty user and password are the defaults, so a test that
  // gives no credentials offers none.
  void UseProxy(int type, int port, const std::string& user = "", const std::string& password = "") {
    resolver.proxy._type = type;
    resolver.proxy._host = "127.0.0.1";
    resolver.proxy._port = port;
    resolver.proxy._user = user;
    resolver.proxy._password = password;
  }

  HttpClientReturnCode Get(const std::string& url) {
    // A fresh client per call, so no connection or proxy state carries over from one request to
    // the next.
    std::unique_ptr<CurlHttpClientImpl> client(CurlHttpClientImpl::Create(nullptr, BandwidthManager::kUnmanaged));
    client->init(url.c_str(), "GET");
    return client->perform(false);
  }

  FixedProxyResolver resolver;
};

// The service is reached through each kind of proxy. Over HTTPS both HTTP
// kinds tunnel; SOCKS5 leaves the name to the proxy.
TEST_F(ProxyResolverTest, ReachesTheServiceThroughEachKind) {
  struct Case {
    int type;
    const char* kind;
  } cases[] = {{Proxy::TYPE_HTTP, "connect"}, {Proxy::TYPE_HTTPS_TUNNEL, "connect"}, {Proxy::TYPE_SOCKS5, "socks5"}};
  AddRule(R"({"path": "/via", "status": 200, "body": "through"})");
  // Takes everything after the last colon of the base address as the port, so a base ending in
  // ":8443" gives "8443"; this assumes the base ends in its port with no path.
  std::string port = Url("").substr(Url("").rfind(':') + 1);
  std::string url = "https://localhost:" + port + "/via";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    LoopbackProxy proxy;
    UseProxy(c.type, proxy.Port());
    // Cleared per case, so the check below sees only this request's lookup: exactly one, for the
    // full URL.
    resolver.asked.clear();
    EXPECT_EQ(HTTPCLIENT_OK, Get(url));
    std::vector<LoopbackProxy::Record> records = proxy.Records();
    // One record per case: each case builds its own proxy, so a second connection would mean a
    // retry or a stray request.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.kind, records[0].kind);
    EXPECT_EQ("localhost:" + port, records[0].target);
    EXPECT_EQ(std::vector<std::string>{url}, resolver.asked);
  }
  // No lookup in any case asked for verbose output.
  EXPECT_FALSE(resolver.askedVerbose);
  // One request per case reached the service, so every proxy forwarded its request instead of
  // answering it itself.
  EXPECT_EQ(3u, Requests().size());
}

// The probe's plain HTTP goes to an HTTP proxy as a forwarded request, or
// through a tunnel when the proxy is one.
TEST_F(ProxyResolverTest, TheProbeUsesTheProxyToo) {
  AddRule(R"({"path": "/probe", "status": 200})");
  std::string probe = Locker().HttpUrl() + "/probe";
  SetAddress("ConnectivityTestUrl", probe);
  struct Case {
    int type;
    std::string requestLine;
  } cases[] = {{Proxy::TYPE_HTTP, "GET " + probe + " HTTP/1.1"},
               {Proxy::TYPE_HTTPS_TUNNEL, "CONNECT " + probe.substr(7, probe.find('/', 7) - 7) + " HTTP/1.1"}};
  for (const Case& c : cases) {
    LoopbackProxy proxy;
    UseProxy(c.type, proxy.Port());
    TestConnectivityClient client;
    EXPECT_TRUE(client.Execute());
    std::vector<LoopbackProxy::Record> records = proxy.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.requestLine, records[0].requestLine);
  }
}

TEST_F(ProxyResolverTest, HandsOverCredentials) {
  AddRule(R"({"path": "/via", "status": 200})");
  {
    LoopbackProxy proxy;
    UseProxy(Proxy::TYPE_HTTP, proxy.Port(), "alice", "secret");
    EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/via")));
    ASSERT_EQ(1u, proxy.Records().size());
    // An HTTP proxy receives the pair as a Basic authorization header.
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", proxy.Records()[0].credentials);
  }
  {
    // This proxy is built to require these credentials, so the request only succeeds if SOCKS5
    // authentication passed them on.
    LoopbackProxy proxy("bob", "hunter2");
    UseProxy(Proxy::TYPE_SOCKS5, proxy.Port(), "bob", "hunter2");
    EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/via")));
    ASSERT_EQ(1u, proxy.Records().size());
    EXPECT_EQ("bob:hunter2", proxy.Records()[0].credentials);
  }
  {
    // Without a user name none is offered.
    LoopbackProxy proxy;
    UseProxy(Proxy::TYPE_SOCKS5, proxy.Port(), "", "ignored");
    EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/via")));
    ASSERT_EQ(1u, proxy.Records().size());
    EXPECT_EQ("", proxy.Records()[0].credentials);
  }
}

// A proxy of an unknown kind, or none named, means a direct connection.
TEST_F(ProxyResolverTest, GoesDirectOtherwise) {
  AddRule(R"({"path": "/direct", "status": 200})");
  LoopbackProxy proxy;
  // Seven is not among the known kinds, so the client ignores the named proxy.
  UseProxy(7, proxy.Port());
  EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/direct")));
  resolver.use = false;
  EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/direct")));
  // Both requests reached the service without touching the proxy: two at the service, none
  // recorded.
  EXPECT_TRUE(proxy.Records().empty());
  EXPECT_EQ(2u, Requests().size());
}

}  // namespace
