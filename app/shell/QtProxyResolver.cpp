/*
 * Asks Qt for the system's proxies for a URL and picks one for the engine. systemProxyForUrl
 * builds the query and rejects schemes other than http and https. ChooseProxy walks the list,
 * skips entries without host or port, and copies its pick into the engine's Proxy struct. The only
 * shared state is a process-wide flag that limits the unusable-proxy error to one log line.
 */
#include "app/shell/QtProxyResolver.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

#include <atomic>

#include "Shared/QelBase/QelTrace.h"

namespace {

const char kLogName[] = "QtProxyResolver::systemProxyForUrl";

// The strings become UTF-8 std::strings, and the type stored is the engine's code, not Qt's.
void Copy(const QNetworkProxy& entry, int type, Proxy& proxy) {
  proxy._type = type;
  proxy._host = entry.hostName().toUtf8().toStdString();
  proxy._port = entry.port();
  proxy._user = entry.user().toUtf8().toStdString();
  proxy._password = entry.password().toUtf8().toStdString();
}

// Used only for the log; any type other than HTTP and HTTPS tunnel prints as SOCKS5.
const char* TypeName(int type) {
  switch (type) {
    case Proxy::TYPE_HTTP:
      return "HTTP";
    case Proxy::TYPE_HTTPS_TUNNEL:
      return "HTTPS";
    default:
      return "SOCKS5";
  }
}

// A proxy variable Qt could not make sense of yields an entry without a
// host, which no transfer can go through.
bool Usable(const QNetworkProxy& entry) {
  // Other types, such as NoProxy, pass here because they have no host to check; ChooseProxy's
  // branches then ignore them.
  if (entry.type() != QNetworkProxy::HttpProxy && entry.type() != QNetworkProxy::HttpCachingProxy &&
      entry.type() != QNetworkProxy::Socks5Proxy)
    return true;
  if (!entry.hostName().isEmpty() && entry.port() != 0) return true;
  // exchange lets only the first caller log, even when engine threads call at once.
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true))
    QEL_TRACE(QEL_TRACE_ERROR, "%s: ignoring a system proxy without host or port (type=%d)", kLogName,
              static_cast<int>(entry.type()));
  return false;
}

}  // namespace

bool QtProxyResolver::systemProxyForUrl(const std::string& url, Proxy& proxy, bool verbose) {
  QUrl address(QString::fromUtf8(url.c_str()), QUrl::TolerantMode);
  QNetworkProxyQuery query(address, QNetworkProxyQuery::UrlRequest);
  QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
  // Lowercased, so a scheme written in capitals still matches.
  QString scheme = query.protocolTag().toLower();
  if (scheme != "https" && scheme != "http") {
    QEL_TRACE(QEL_TRACE_DEBUG, "%s: unsupported protocol for url=%s", kLogName, url.c_str());
    return false;
  }
  return ChooseProxy(scheme, proxies, proxy, verbose);
}

bool QtProxyResolver::ChooseProxy(const QString& scheme, const QList<QNetworkProxy>& proxies, Proxy& proxy,
                                  bool verbose) {
  if (verbose) {
    for (const QNetworkProxy& entry : proxies)
      QEL_TRACE(QEL_TRACE_INFO, "%s: QNetworkProxy(%s:%d) type=%d", kLogName, entry.hostName().toUtf8().constData(),
                static_cast<int>(entry.port()), static_cast<int>(entry.type()));
  }
  bool https = scheme == "https";
  // A chosen._type of 0 means nothing has been picked yet; the checks below and the final test
  // rely on it.
  Proxy chosen;
  for (const QNetworkProxy& entry : proxies) {
    if (!Usable(entry)) continue;
    // A SOCKS5 entry replaces any earlier pick but does not end the loop. Example for http with
    // [HttpProxy h1, Socks5 s1, HttpCachingProxy c1]: h1 is taken as a tunnel, s1 replaces it,
    // then c1 replaces that and ends the loop with type HTTP.
    if (entry.type() == QNetworkProxy::Socks5Proxy) {
      Copy(entry, Proxy::TYPE_SOCKS5, chosen);
    } else if (https && entry.type() == QNetworkProxy::HttpProxy) {
      Copy(entry, Proxy::TYPE_HTTPS_TUNNEL, chosen);
      break;
    } else if (!https && entry.type() == QNetworkProxy::HttpCachingProxy) {
      Copy(entry, Proxy::TYPE_HTTP, chosen);
      break;
    } else if (!https && entry.type() == QNetworkProxy::HttpProxy && chosen._type == 0) {
      Copy(entry, Proxy::TYPE_HTTPS_TUNNEL, chosen);
    }
  }
  // On false `proxy` is left untouched.
  if (chosen._type == 0) return false;
  if (verbose)
    QEL_TRACE(QEL_TRACE_INFO, "%s: Using proxy (%s:%d) type=%s", kLogName, chosen._host.c_str(), chosen._port,
              TypeName(chosen._type));
  proxy = chosen;
  return true;
}
