/*
 * Writes a JSON value as jsoncpp stream-writer text with a three-space indent, no comments and a
 * final line break. It also offers two checked forms: one writes a value only when every string
 * and member name in it passes QelUtf8String's UTF-8 check, and one passes a plain text through
 * only when the text passes that check.
 */
#include "app/media/StyledJson.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

#include "Shared/QelEncoding/QelUtf8String.h"

std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["commentStyle"] = "None";
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream text;
  writer->write(value, &text);
  text << '\n';
  return text.str();
}

namespace {

// Walks the value depth-first and stops at the first failure. A string is checked over its full
// begin-to-end range, so zero bytes inside it count. An object's member names and values are
// checked, and so are an array's elements. Numbers, booleans and null always pass.
bool TextsAreUtf8(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    QelUtf8String utf8(begin, static_cast<int>(end - begin), true);
    return utf8.GetError() == 0;
  }
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      QelUtf8String utf8(name.data(), static_cast<int>(name.size()), true);
      if (utf8.GetError() != 0 || !TextsAreUtf8(value[name])) return false;
    }
    return true;
  }
  if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!TextsAreUtf8(element)) return false;
    }
  }
  return true;
}

}  // namespace

std::string StyledJsonOfUtf8Texts(const Json::Value& value) {
  return TextsAreUtf8(value) ? StyledJson(value) : std::string();
}

std::string ValidUtf8OrEmpty(const std::string& text) {
  QelUtf8String utf8(text.data(), static_cast<int>(text.size()), true);
  if (utf8.GetError() != 0) return std::string();
  return text;
}
