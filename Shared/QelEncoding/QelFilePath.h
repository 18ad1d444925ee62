#ifndef BRELLOW_SHARED_QELENCODING_QELFILEPATH_H
#define BRELLOW_SHARED_QELENCODING_QELFILEPATH_H

#include "Shared/QelEncoding/QelUtf8String.h"

#include <string>

// A UTF-8 path whose components are separated by "/".
class QelFilePath : public QelUtf8String {
 public:
  QelFilePath() = default;
  QelFilePath(const char* s, int len = -1, bool validate = true) : QelUtf8String(s, len, validate) {}
  explicit QelFilePath(const std::string& s) : QelUtf8String(s) {}
  // A copy: no validation, no change of separators.
  QelFilePath(const QelUtf8String& s) : QelUtf8String(s) {}
  QelFilePath(const QelFilePath& other) = default;
  ~QelFilePath() override = default;

  QelFilePath& operator=(const QelFilePath& other) = default;

  // Appends "/" and `component`; an empty path becomes the component. An
  // empty or invalid component, or an invalid path, changes nothing.
  // Slashes are never merged: "/" + "b" gives "//b".
  void Append(const QelUtf8String& component);
};

#endif
