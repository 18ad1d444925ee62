/*
 * Gives the header map its ordering. Names compare byte by byte with only A to Z folded to lower
 * case, so every spelling of one name lands on one entry.
 */
#include "Core/HttpClients/HttpHeaderMap.h"

#include <algorithm>

namespace {

unsigned char Folded(char c) {
  // Bytes at 0x80 and above are left alone and compare as unsigned values.
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool HttpHeaderNameLess::operator()(const std::string& left, const std::string& right) const {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                      [](char a, char b) { return Folded(a) < Folded(b); });
}
