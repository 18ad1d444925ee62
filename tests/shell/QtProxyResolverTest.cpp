/*
 * Checks how QtProxyResolver turns Qt's list of system proxy entries into one Proxy, and how it
 * answers for a real URL from the environment. ChooseProxy is fed hand-built lists per URL scheme.
 * systemProxyForUrl is run end to end with proxy variables set and cleared around each case.
 * Captured trace output shows what the verbose flag logs, and that a password never appears in it.
 */
#include <gtest/gtest.h>

#include <QNetworkProxy>

#include <cstdlib>
#include <string>

#include "Core/HttpClients/Proxy.h"
#include "app/shell/QtProxyResolver.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

// The port defaults to 3128 so the table below varies only type and host; the table never checks
// the port.
QNetworkProxy Entry(QNetworkProxy::ProxyType type, const char* host, quint16 port = 3128) {
  return QNetworkProxy(type, host, port);
}

// For https, an HTTP entry ends the walk as a tunnel, and otherwise the last SOCKS5 entry is kept.
// For http, a caching entry ends the walk, a later SOCKS5 entry replaces an earlier HTTP one, and
// an HTTP entry counts only while nothing has been picked yet.
TEST(QtProxyResolver, TheSystemAnswerIsChosenFromPerScheme) {
  const auto http = QNetworkProxy::HttpProxy;
  const auto caching = QNetworkProxy::HttpCachingProxy;
  const auto socks = QNetworkProxy::Socks5Proxy;
  const auto none = QNetworkProxy::NoProxy;
  struct Row {
    const char* name;
    QString scheme;
    QList<QNetworkProxy> answer;
    bool found;
    // This is the expected Proxy::_type. It is 0 in rows that find nothing, because the freshly
    // built Proxy is expected to keep its default.
    int type;
    const char* host;
  } rows[] = {
      {"https: an HTTP proxy is a tunnel and ends the walk", "https", {Entry(socks, "a"), Entry(http, "b"), Entry(socks, "c")},
       true, Proxy::TYPE_HTTPS_TUNNEL, "b"},
      {"https: the last SOCKS5 proxy", "https", {Entry(socks, "a"), Entry(socks, "b")}, true, Proxy::TYPE_SOCKS5, "b"},
      {"https: a caching proxy is no use", "https", {Entry(caching, "a")}, false, 0, ""},
      {"http: a caching proxy ends the walk", "http", {Entry(http, "a"), Entry(caching, "b"), Entry(socks, "c")}, true,
       Proxy::TYPE_HTTP, "b"},
      {"http: SOCKS5 before an HTTP proxy stays", "http", {Entry(socks, "a"), Entry(http, "b")}, true,
       Proxy::TYPE_SOCKS5, "a"},
      {"http: SOCKS5 after an HTTP proxy wins", "http", {Entry(http, "a"), Entry(socks, "b")}, true, Proxy::TYPE_SOCKS5,
       "b"},
      {"http: the first HTTP proxy", "http", {Entry(http, "a"), Entry(http, "b")}, true, Proxy::TYPE_HTTPS_TUNNEL, "a"},
      {"no proxy", "https", {QNetworkProxy(none)}, false, 0, ""},
      {"nothing", "http", {}, false, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Proxy proxy;
    // If this host survives a false return, nothing was written to the Proxy.
    proxy._host = "untouched";
    // With the last argument false, no trace lines are written.
    EXPECT_EQ(QtProxyResolver::ChooseProxy(row.scheme, row.answer, proxy, false), row.found);
    EXPECT_EQ(proxy._type, row.type);
    EXPECT_EQ(proxy._host, row.found ? row.host : "untouched");
  }
}

TEST(QtProxyResolver, CredentialsAndVerboseLines) {
  QNetworkProxy entry(QNetworkProxy::HttpProxy, "proxy.example", 8080, "user", "secret");
  TraceCapture capture;
  Proxy proxy;
  ASSERT_TRUE(QtProxyResolver::ChooseProxy("https", {entry}, proxy, true));
  EXPECT_EQ(proxy._port, 8080);
  EXPECT_EQ(proxy._user, "user");
  EXPECT_EQ(proxy._password, "secret");
  // With the flag on, the raw Qt entry and then the chosen proxy are each logged once, and the
  // password is in neither line.
  EXPECT_EQ(capture.Count("QtProxyResolver::systemProxyForUrl: QNetworkProxy(proxy.example:8080) type=3"), 1u);
  EXPECT_EQ(capture.Count("QtProxyResolver::systemProxyForUrl: Using proxy (proxy.example:8080) type=HTTPS"), 1u);
  EXPECT_EQ(capture.Count("secret"), 0u);

  Proxy bare;
  // A SOCKS5 entry without credentials leaves user and password empty.
  ASSERT_TRUE(QtProxyResolver::ChooseProxy("http", {QNetworkProxy(QNetworkProxy::Socks5Proxy, "s", 1080)}, bare, false));
  EXPECT_EQ(bare._user, "");
  EXPECT_EQ(bare._password, "");
}

// Qt reads the system's settings from the environment on Debian; the
// variables are set and cleared around each case.
class EnvironmentProxy {
 public:
  EnvironmentProxy(const char* name, const char* value) : _name(name) { setenv(name, value, 1); }
  ~EnvironmentProxy() { unsetenv(_name); }

 private:
  const char* _name;
};

TEST(QtProxyResolver, TheEnvironmentsProxies) {
  // These are cleared first so that variables from the shell running the tests cannot give the
  // first query a proxy.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
    unsetenv(name);
  QtProxyResolver resolver;
  Proxy proxy;
  EXPECT_FALSE(resolver.systemProxyForUrl("https://127.0.0.1:8443/upzk/metadata", proxy, false));
  {
    EnvironmentProxy variable("https_proxy", "socks5://127.0.0.1:1080");
    ASSERT_TRUE(resolver.systemProxyForUrl("https://127.0.0.1:8443/upzk/metadata", proxy, false));
    EXPECT_EQ(proxy._type, Proxy::TYPE_SOCKS5);
    EXPECT_EQ(proxy._host, "127.0.0.1");
    EXPECT_EQ(proxy._port, 1080);
  }
  {
    // Credentials in the variable's URL reach the Proxy's user field.
    EnvironmentProxy variable("http_proxy", "http://user:pw@127.0.0.2:3128");
    Proxy http;
    ASSERT_TRUE(resolver.systemProxyForUrl("http://127.0.0.1/", http, false));
    EXPECT_EQ(http._host, "127.0.0.2");
    EXPECT_EQ(http._user, "user");
  }
  {
    TraceCapture capture;
    Proxy ftp;
    // An ftp URL gets no proxy, and the log names the URL.
    EXPECT_FALSE(resolver.systemProxyForUrl("ftp://127.0.0.1/file", ftp, false));
    EXPECT_EQ(capture.Count("QtProxyResolver::systemProxyForUrl: unsupported protocol for url=ftp://127.0.0.1/file"),
              1u);
  }
  {
    // Nothing usable in it: the request goes direct, and the log says why.
    EnvironmentProxy variable("https_proxy", "http://:::");
    ExpectedErrors expected("ignoring a system proxy without host or port");
    Proxy broken;
    // Asked twice, the resolver refuses the entry both times but logs its complaint at most once.
    EXPECT_FALSE(resolver.systemProxyForUrl("https://127.0.0.1/", broken, false));
    EXPECT_FALSE(resolver.systemProxyForUrl("https://127.0.0.1/", broken, false));
    EXPECT_LE(expected.Seen(), 1u);
  }
}

}  // namespace
