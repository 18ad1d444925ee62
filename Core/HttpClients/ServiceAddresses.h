#ifndef BRELLOW_CORE_HTTPCLIENTS_SERVICEADDRESSES_H
#define BRELLOW_CORE_HTTPCLIENTS_SERVICEADDRESSES_H

#include <string>

// The addresses the engine talks to, as the HTTP layer asks for them: the
// music service's endpoints, the identity provider's, the network probe and
// the host whose route tells the machine's network interface. Each is an
// override value with a built-in default, kept in the table of OverrideKeys.
class ServiceAddresses {
 public:
  // The override value of `key`, else its default; empty for a key that
  // names no address.
  static std::string Get(const char* key);
  // The built-in address of `key`; empty for a key that names no address.
  static std::string Default(const char* key);

  // "ReachabilityHost", the host whose route tells the machine's network
  // interface: a host name or dotted address, with ":port" when the host
  // does not listen on 80. False, with the error logged, for a value that
  // is neither.
  static bool GetReachabilityHost(std::string& host, unsigned short& port);
  // "host" (port `defaultPort`) or "host:port" (1 to 65535); false for an
  // empty host, a host holding a colon, blank or control character, or a
  // port that is not a number in range.
  static bool SplitHostAndPort(const std::string& text, unsigned short defaultPort, std::string& host,
                               unsigned short& port);

  // Whether `url` is an HTTPS address on the origin (host and port) where
  // the configuration puts one of the music service's endpoints.
  static bool OnServiceHost(const std::string& url);

  // Whether a request to `url` may carry the account's bearer token: only
  // over HTTPS, and only to the origin (host and port) of one of the music
  // service's or the identity provider's addresses.
  static bool MayCarryBearer(const std::string& url);
};

#endif
