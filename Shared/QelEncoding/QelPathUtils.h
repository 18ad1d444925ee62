#ifndef BRELLOW_SHARED_QELENCODING_QELPATHUTILS_H
#define BRELLOW_SHARED_QELENCODING_QELPATHUTILS_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"

class QelPathUtils {
 public:
  // Splits at the last "/". False, writing nothing, for an empty or invalid
  // path or when both outputs are null. Without a slash `file` gets the
  // whole path and, when both outputs are given, `folder` gets ".".
  static bool SplitPath(const QelFilePath& path, QelFilePath* folder, QelFilePath* file);

  // A name that is safe as one path component: leading and trailing blanks
  // removed, control characters and \ / : * ? " < > | + , . ; [ ] turned
  // into "_". Stops at the first character boundary after `maxLength`
  // bytes, so a multi-byte character is never cut.
  static void MakeSafeFilePathString(const QelUtf8String& in, int maxLength, QelUtf8String* out);
};

#endif
