/*
 * Builds text with SQLite's formatter, copies it into a std::string and frees SQLite's buffer.
 */
#include "app/library/SqlFormat.h"

#include <sqlite3.h>

#include <cstdarg>

std::string SqlFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = sqlite3_vmprintf(format, args);
  va_end(args);
  // A null result becomes an empty string; sqlite3_free accepts null.
  std::string result(text != nullptr ? text : "");
  sqlite3_free(text);
  return result;
}
