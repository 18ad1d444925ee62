/*
 * Splits a raw header line into its name and value, and reads a delay given in seconds. Both
 * functions are stateless and work only on the bytes they are given.
 */
#include "Core/HttpClients/HttpHeaderParser.h"

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

}  // namespace

bool HttpHeaderParser::ParseLine(const char* line, size_t length, std::string& name, std::string& value) {
  if (line == nullptr) return false;
  const char* colon = static_cast<const char*>(memchr(line, ':', length));
  // memchr stops at `length`, so the line needs no NUL. A colon in the first byte means an empty
  // name and is refused, like a line with no colon.
  if (colon == nullptr || colon == line) return false;
  const char* end = line + length;
  const char* start = colon + 1;
  while (start < end && IsBlank(*start)) ++start;
  while (end > start && IsLineSpace(end[-1])) --end;
  name.assign(line, colon - line);
  value.assign(start, end - start);
  return true;
}

int64_t HttpHeaderParser::ParseSeconds(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsLineSpace(text[begin])) ++begin;
  while (end > begin && IsLineSpace(text[end - 1])) --end;
  if (begin == end) return 0;
  int64_t seconds = 0;
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    // Any sign, decimal point or letter makes the whole result 0, as for "+5" or an HTTP date.
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // The test runs before multiplying, so the value saturates instead of overflowing. Once it
    // holds INT64_MAX, every later digit takes this branch again.
    if (seconds > (INT64_MAX - digit) / 10) {
      seconds = INT64_MAX;
    } else {
      seconds = seconds * 10 + digit;
    }
  }
  return seconds;
}
