#ifndef BRELLOW_APP_CONFIG_OVERRIDEKEYS_H
#define BRELLOW_APP_CONFIG_OVERRIDEKEYS_H

#include <string>

// The override values the program reads, in one table: each key with its
// built-in value (an address: the build's service or identity host with
// the endpoint's path) and what the music service may do with it. Values
// from the service (the client state's override collection, the policy's
// analytics address) pass AdmitFromService before they are stored.
class OverrideKeys {
 public:
  // The built-in value of `key`; empty for a key not in the table.
  static std::string Default(const std::string& key);

  // The override value of `key`, else its built-in value.
  static std::string GetString(const std::string& key);
  static int GetInt(const std::string& key);
  static bool GetBool(const std::string& key);

  // Whether `key` names an address of the table.
  static bool IsAddress(const std::string& key);
  // Whether `key` names one of the music service's endpoints.
  static bool IsServiceAddress(const std::string& key);
  // Whether `url` is HTTPS on the origin (scheme, host and port) where the
  // configuration now puts one of the music service's endpoints, or with
  // `orIdentity` also one of the identity provider's.
  static bool HttpsOnServiceHost(const std::string& url, bool orIdentity);

  // Whether the service may set `key` to `value`, which is rewritten to
  // the form stored: a number held within the key's range, a switch as "0"
  // or "1", an address only as HTTPS on a host of the service's endpoints.
  // Keys outside the table, the identity provider's addresses, the OAuth
  // client values, the network probe and debugging switches are refused. A
  // refusal logs the key, never the value.
  static bool AdmitFromService(const std::string& key, std::string& value);
};

#endif
