// Response header lines: any bytes either split into a name and a value or
// are passed over; a name is the text before the first colon, a value has
// no blanks at its start and no white space at its end, and a delay read
// from it is never negative.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Core/HttpClients/HttpHeaderParser.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* line = reinterpret_cast<const char*>(data);
  std::string name, value;
  const void* colon = memchr(line, ':', size);
  bool parsed = HttpHeaderParser::ParseLine(line, size, name, value);
  if (parsed != (colon != nullptr && colon != line)) abort();
  if (!parsed) return 0;
  if (name.empty() || name.find(':') != std::string::npos || name != std::string(line, name.size())) abort();
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || IsSpace(value.back()))) abort();
  if (value.size() >= size - name.size()) abort();
  if (HttpHeaderParser::ParseSeconds(value) < 0) abort();
  return 0;
}
