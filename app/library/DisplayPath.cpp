/*
 * Joins folder names with '|' and splits a stored path back into names with
 * StringUtils::TokenizeString.
 */
#include "app/library/DisplayPath.h"

#include "Shared/QelEncoding/StringUtils.h"

std::string JoinDisplayPath(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between names: {"A","B"} gives "A|B", and an empty list gives "".
    if (i > 0) joined += '|';
    joined += parts[i];
  }
  return joined;
}

std::vector<std::string> SplitDisplayPath(const std::string& displayPath) {
  std::vector<std::string> parts;
  StringUtils::TokenizeString(parts, displayPath, '|');
  return parts;
}
