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

// The bytes that hexadecimal `text` spells, two digits a byte in either
// case, white space between bytes passed over: how tests write input bytes.
// The first pair that is not two hex digits ends the bytes.
inline std::string Unhex(const std::string& text) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t') {
      ++i;
      continue;
    }
    const int high = digit(text[i]);
    const int low = i + 1 < text.size() ? digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

#endif
