#ifndef BRELLOW_APP_LIBRARY_SQLFORMAT_H
#define BRELLOW_APP_LIBRARY_SQLFORMAT_H

#include <string>

// printf through SQLite's formatter, so that "%q" doubles the quotes of a
// text placed between quotes and "%lld" writes 64-bit numbers. An
// unformattable text (out of memory) gives an empty string, which no
// statement accepts. The compiler cannot check the format: it knows no "%q".
std::string SqlFormat(const char* format, ...);

#endif
