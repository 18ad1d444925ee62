/*
 * Splits text at each separator and appends the pieces to the caller's vector.
 */
#include "Shared/QelEncoding/StringUtils.h"

void StringUtils::TokenizeString(std::vector<std::string>& pieces, const std::string& text, char separator) {
  size_t start = 0;
  if (!text.empty() && text[0] == separator) start = 1;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    // Skips the separator. After a trailing one this equals text.size(), so no empty piece
    // follows.
    start = end + 1;
  }
}
