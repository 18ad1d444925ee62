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

std::string ValidUtf8OrEmpty(const std::string& text) {
  QelUtf8String utf8(text.data(), static_cast<int>(text.size()), true);
  if (utf8.GetError() != 0) return std::string();
  return text;
}
