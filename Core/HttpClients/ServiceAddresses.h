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

  // Whether `url` is an HTTPS address on the origin (host and port) where
  // the configuration puts one of the music service's endpoints.
  static bool OnServiceHost(const std::string& url);

  // Whether a request to `url` may carry the account's bearer token: only
  // over HTTPS, and only to the origin (host and port) of one of the music
  // service's or the identity provider's addresses.
  static bool MayCarryBearer(const std::string& url);
};

#endif
