#ifndef BRELLOW_CORE_HTTPCLIENTS_PROXYRESOLVER_H
#define BRELLOW_CORE_HTTPCLIENTS_PROXYRESOLVER_H

#include "Core/HttpClients/Proxy.h"

#include <string>

// Finds the proxy for a URL; the application shell implements it on the
// system's proxy settings. The HTTP transport asks the installed one once
// per request.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() {}

  // True with `proxy` filled when `url` goes through a proxy, false for a
  // direct connection. Called from any engine thread.
  virtual bool systemProxyForUrl(const std::string& url, Proxy& proxy, bool verbose) = 0;

  // The process-wide resolver, not owned: installed by program entry before
  // the engine starts and removed (null) after it stopped. None means every
  // request goes direct.
  static void Install(ProxyResolver* resolver);
  static ProxyResolver* Installed();
};

#endif
