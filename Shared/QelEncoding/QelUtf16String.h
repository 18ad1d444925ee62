#ifndef BRELLOW_SHARED_QELENCODING_QELUTF16STRING_H
#define BRELLOW_SHARED_QELENCODING_QELUTF16STRING_H

#include "Shared/QelEncoding/QelAbstractString.h"

#include <cstddef>
#include <cstdint>

class QelUtf8String;
class QelLatin1String;

// UTF-16 code units in host byte order; the size is counted in bytes.
class QelUtf16String : public QelAbstractString {
 public:
  QelUtf16String() = default;
  // A copy of `count` code units, taken as they are.
  QelUtf16String(const uint16_t* units, size_t count);
  QelUtf16String(const QelUtf16String& other) = default;
  // Strict conversion; a failure logs "Conversion of <...> returned %d" and
  // leaves the conversion result as the error word.
  explicit QelUtf16String(const QelUtf8String& s);
  explicit QelUtf16String(const QelLatin1String& s);
  ~QelUtf16String() override = default;

  QelUtf16String& operator=(const QelUtf16String& other) = default;

  // Raw bytes as read from outside (which may be of odd length); the
  // conversions check and log the odd size.
  static QelUtf16String FromRawBytes(const void* bytes, size_t sizeInBytes);

  // Number of whole code units.
  size_t GetLength() const { return static_cast<size_t>(GetSizeInBytes() / 2); }
};

#endif
