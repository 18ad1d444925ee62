#ifndef BRELLOW_TESTS_SUPPORT_HEX_H
#define BRELLOW_TESTS_SUPPORT_HEX_H

#include <string>

// The bytes as hexadecimal digits, two a byte, lower case unless `upper`,
// with `separator` between bytes: how tests write expected bytes.
inline std::string Hex(const std::string& bytes, const char* separator = "", bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

#endif
