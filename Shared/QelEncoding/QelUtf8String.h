#ifndef BRELLOW_SHARED_QELENCODING_QELUTF8STRING_H
#define BRELLOW_SHARED_QELENCODING_QELUTF8STRING_H

#include "Shared/QelEncoding/QelAbstractString.h"

#include <string>

class QelUtf16String;
class QelLatin1String;

// UTF-8 text, the common form of text in the base library.
class QelUtf8String : public QelAbstractString {
 public:
  QelUtf8String() = default;
  // Null `s` gives a valid empty string; `len` -1 means up to the first NUL.
  // With `validate`, illegal UTF-8 logs "Invalid UTF-8 string <...>" and
  // leaves the string empty with error -1.
  QelUtf8String(const char* s, int len = -1, bool validate = true);
  // Always validated.
  explicit QelUtf8String(const std::string& s);
  QelUtf8String(const QelUtf8String& other) = default;
  // Strict conversion; a failure logs and leaves the conversion result as
  // the error word.
  explicit QelUtf8String(const QelUtf16String& s);
  // Never fails: every Latin-1 text has a UTF-8 form.
  explicit QelUtf8String(const QelLatin1String& s);
  ~QelUtf8String() override = default;

  QelUtf8String& operator=(const QelUtf8String& other) = default;

 protected:
  void InitFromText(const char* s, int len, bool validate);
};

#endif
