#ifndef BRELLOW_CORE_HTTPCLIENTS_JSONREPLY_H
#define BRELLOW_CORE_HTTPCLIENTS_JSONREPLY_H

#include <json/json.h>

#include <cstdint>
#include <string>

// Reads the JSON replies of the identity provider. The replies come from
// outside and JsonCpp throws on an access of the wrong type, so every value
// is type-checked here first: a member of the wrong type reads as missing.
class JsonReply {
 public:
  // Parses `body` (comments allowed) into `document`; false with the
  // parser's formatted messages in `errors` when it is no JSON.
  static bool Parse(const std::string& body, Json::Value& document, std::string& errors);

  // Whether `object` is an object with a member `name` (of any type).
  static bool Has(const Json::Value& object, const char* name);
  // The member `name` of `object` when it is a string.
  static bool String(const Json::Value& object, const char* name, std::string& value);
  // The member `name` of `object` when it is a whole number of 64 bits.
  static bool Integer(const Json::Value& object, const char* name, int64_t& value);
  // The member `name` of `object` when it is an object itself.
  static bool Object(const Json::Value& object, const char* name, Json::Value& value);

  // The names of the members of `document` joined by ",", or its type for a
  // value that is no object: what a log may show of a reply that can carry
  // tokens.
  static std::string Outline(const Json::Value& document);
  // The member "error" of an error reply when it is a short text of
  // letters, digits and "_" (the standard's error codes), else "?".
  static std::string ErrorCode(const std::string& body);
};

#endif
