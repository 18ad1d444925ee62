#ifndef BRELLOW_CORE_HTTPCLIENTS_HTTPHEADERPARSER_H
#define BRELLOW_CORE_HTTPCLIENTS_HTTPHEADERPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>

// Reads what a server sends in its response headers.
class HttpHeaderParser {
 public:
  // One header line as the transport hands it over (not NUL-terminated, may
  // end in CR LF). The name is the text before the first ':'; the value
  // follows it without its leading blanks and tabs and without the white
  // space that ends the line. False for a line without ':' or with an empty
  // name (the status line, the blank line that ends the headers).
  static bool ParseLine(const char* line, size_t length, std::string& name, std::string& value);

  // A delay given as decimal seconds (Retry-After), blanks around it
  // allowed: the number, held at INT64_MAX when it is larger; 0 when the
  // text is anything else (empty, signed, a date).
  static int64_t ParseSeconds(const std::string& text);
};

#endif
