#ifndef BRELLOW_SHARED_QELENCODING_QELLATIN1STRING_H
#define BRELLOW_SHARED_QELENCODING_QELLATIN1STRING_H

#include "Shared/QelEncoding/QelAbstractString.h"

class QelUtf8String;
class QelUtf16String;

// ISO 8859-1 text, one byte per character.
class QelLatin1String : public QelAbstractString {
 public:
  QelLatin1String() = default;
  // A copy of the bytes; `len` -1 means up to the first NUL.
  QelLatin1String(const char* s, int len = -1);
  QelLatin1String(const QelLatin1String& other) = default;
  // Each code unit becomes its low eight bits.
  explicit QelLatin1String(const QelUtf16String& s);
  // Decodes the two-byte sequences of U+0080-U+00FF; longer sequences are
  // not recognised.
  explicit QelLatin1String(const QelUtf8String& s);
  ~QelLatin1String() override = default;

  QelLatin1String& operator=(const QelLatin1String& other) = default;
};

#endif
