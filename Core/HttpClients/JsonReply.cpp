/*
 * Wraps JsonCpp for the identity provider's replies. Parse builds a document under strict limits.
 * The typed getters read a member only after Has and a type check pass, so no access of the wrong
 * type can throw. Outline and ErrorCode turn a reply into text a log may hold, keeping only plain
 * member names and plain error codes.
 */
#include "Core/HttpClients/JsonReply.h"

#include <exception>
#include <memory>

namespace {

const char* TypeName(const Json::Value& value) {
  // Int, uint and real values all read as "number". "?" is reached only for a type value outside
  // the enum.
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "number";
    case Json::stringValue:
      return "string";
    case Json::booleanValue:
      return "boolean";
    case Json::arrayValue:
      return "array";
    case Json::objectValue:
      return "object";
  }
  return "?";
}

// Member names are the reply's own vocabulary, but a hostile reply could
// put anything there: only short plain names are shown.
bool IsPlainName(const std::string& name, size_t maxLength) {
  // The name must be non-empty and at most `maxLength` long. Only ASCII letters, digits and "_"
  // pass, so quotes, spaces and control bytes never reach a log.
  if (name.empty() || name.size() > maxLength) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

bool JsonReply::Parse(const std::string& body, Json::Value& document, std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  // A reply is one document: trailing bytes make it unreadable.
  builder["failIfExtra"] = true;
  // Deep nesting would recurse the parser off the stack; past the limit
  // the parser throws, and the reply is refused like any other bad one.
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Both outputs are reset first, so no earlier document or messages survive into this result.
  document = Json::Value();
  errors.clear();
  const char* begin = body.data();
  // When the stack limit is hit, the reader throws instead of returning false, so the message is
  // taken from the exception.
  try {
    if (reader->parse(begin, begin + body.size(), &document, &errors)) return true;
  } catch (const std::exception& failure) {
    errors = failure.what();
  }
  // Cleared again on failure, because the reader may have filled part of the document before it
  // stopped.
  document = Json::Value();
  // Ensures a failed parse always comes with some message.
  if (errors.empty()) errors = "unreadable reply";
  return false;
}

bool JsonReply::Has(const Json::Value& object, const char* name) {
  return object.isObject() && object.isMember(name);
}

bool JsonReply::String(const Json::Value& object, const char* name, std::string& value) {
  if (!Has(object, name)) return false;
  const Json::Value& member = object[name];
  if (!member.isString()) return false;
  value = member.asString();
  return true;
}

bool JsonReply::Integer(const Json::Value& object, const char* name, int64_t& value) {
  if (!Has(object, name)) return false;
  const Json::Value& member = object[name];
  // isInt64 refuses numbers outside the signed 64-bit range, such as a large unsigned value, so
  // asInt64 cannot throw.
  if (!member.isInt64()) return false;
  value = member.asInt64();
  return true;
}

bool JsonReply::Object(const Json::Value& object, const char* name, Json::Value& value) {
  if (!Has(object, name)) return false;
  const Json::Value& member = object[name];
  if (!member.isObject()) return false;
  // The sub-object is copied, so `value` stays usable after `object` is gone.
  value = member;
  return true;
}

std::string JsonReply::Outline(const Json::Value& document) {
  // A document that is not an object shows only its type, e.g. "<array>".
  if (!document.isObject()) return std::string("<") + TypeName(document) + ">";
  std::string names = "{";
  bool first = true;
  for (const std::string& name : document.getMemberNames()) {
    if (!first) names += ",";
    first = false;
    // Example: members "access_token" and "bad key" give "{access_token,?}". An empty object gives
    // "{}".
    names += IsPlainName(name, 64) ? name : "?";
  }
  return names + "}";
}

std::string JsonReply::ErrorCode(const std::string& body) {
  Json::Value document;
  std::string errors;
  std::string code;
  // "?" covers each failure: an unreadable body, no string member "error", or a code longer than
  // 64 or holding other characters.
  if (!Parse(body, document, errors) || !String(document, "error", code) || !IsPlainName(code, 64)) return "?";
  return code;
}
