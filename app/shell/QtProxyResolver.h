#ifndef BRELLOW_APP_SHELL_QTPROXYRESOLVER_H
#define BRELLOW_APP_SHELL_QTPROXYRESOLVER_H

#include <QList>
#include <QNetworkProxy>
#include <QString>

#include <string>

#include "Core/HttpClients/ProxyResolver.h"

// The engine's proxy for a URL, from the system's proxy settings as Qt
// reads them (on Debian, the proxy environment variables). Keeps no state:
// engine threads call it at once.
class QtProxyResolver : public ProxyResolver {
 public:
  bool systemProxyForUrl(const std::string& url, Proxy& proxy, bool verbose) override;

  // The choice among the system's answer for one URL scheme ("http" or
  // "https"): an HTTPS request takes the first HTTP proxy (as a tunnel),
  // else the last SOCKS5 one; an HTTP request takes the first caching
  // proxy, else the last SOCKS5 one, else the first HTTP proxy (as a
  // tunnel). `proxy` changes only when the answer is true.
  static bool ChooseProxy(const QString& scheme, const QList<QNetworkProxy>& proxies, Proxy& proxy, bool verbose);
};

#endif
