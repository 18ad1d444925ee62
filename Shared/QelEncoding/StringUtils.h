#ifndef BRELLOW_SHARED_QELENCODING_STRINGUTILS_H
#define BRELLOW_SHARED_QELENCODING_STRINGUTILS_H

#include <string>
#include <vector>

class StringUtils {
 public:
  // Appends the pieces of `text` between `separator`s to `pieces`. One
  // leading separator is skipped, two in a row give an empty piece, and a
  // trailing separator adds nothing; an empty text adds nothing.
  static void TokenizeString(std::vector<std::string>& pieces, const std::string& text, char separator);
};

#endif
