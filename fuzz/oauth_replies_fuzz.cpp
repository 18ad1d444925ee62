// The identity provider's JSON replies, read as the token and e-mail
// clients read them: any bytes either parse or are refused, a member of the
// wrong type reads as missing (never an exception), and what a log may show
// of a reply (its outline and error code) holds no value of it.
#include <cstdint>
#include <string>

#include "Core/HttpClients/JsonReply.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool IsLogSafe(const std::string& text) {
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == ',' || c == '{' || c == '}' || c == '<' || c == '>' || c == '?';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(IsLogSafe(JsonReply::ErrorCode(body)));
  Json::Value reply;
  std::string errors;
  if (!JsonReply::Parse(body, reply, errors)) {
    FUZZ_CHECK(!errors.empty());
    return 0;
  }
  FUZZ_CHECK(IsLogSafe(JsonReply::Outline(reply)));
  std::string text;
  int64_t number = 0;
  for (const char* name : {"access_token", "refresh_token", "token_type"}) {
    if (JsonReply::String(reply, name, text)) FUZZ_CHECK(reply[name].isString());
  }
  if (JsonReply::Integer(reply, "expires_in", number)) FUZZ_CHECK(reply["expires_in"].isIntegral());
  Json::Value record;
  if (JsonReply::Object(reply, "data", record)) {
    FUZZ_CHECK(record.isObject());
    JsonReply::String(record, "email", text);
  }
  return 0;
}
