/*
 * Builds UTF-16 strings from code units, raw bytes, UTF-8 and Latin-1. The UTF-8 path runs the
 * strict ConvertUTF8toUTF16 into a scratch vector. Every successful path ends in SetBytes with the
 * unit count doubled to bytes.
 */
#include "Shared/QelEncoding/QelUtf16String.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelLatin1String.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelEncoding/QelUtfConvert.h"

#include <vector>

namespace {

bool IsReplacedControlByte(unsigned char b) {
  return b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D;
}

}  // namespace

QelUtf16String::QelUtf16String(const uint16_t* units, size_t count) {
  if (units && count > 0) SetBytes(units, count * 2);
}

QelUtf16String QelUtf16String::FromRawBytes(const void* bytes, size_t sizeInBytes) {
  QelUtf16String result;
  if (bytes && sizeInBytes > 0) result.SetBytes(bytes, sizeInBytes);
  return result;
}

QelUtf16String::QelUtf16String(const QelUtf8String& s) {
  size_t size = static_cast<size_t>(s.GetSizeInBytes());
  if (size == 0) return;
  // One code unit per source byte at most.
  std::vector<UTF16> units(size);
  const UTF8* sourceStart = reinterpret_cast<const UTF8*>(s.GetBytes());
  const UTF8* source = sourceStart;
  UTF16* target = units.data();
  ConversionResult result =
      ConvertUTF8toUTF16(&source, sourceStart + size, &target, units.data() + size, strictConversion);
  if (result != conversionOK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Conversion of <%s> returned %d", s.GetBytes(), static_cast<int>(result));
    SetFailed(result);
    return;
  }
  // target has moved past the units written, so the difference counts them.
  SetBytes(units.data(), static_cast<size_t>(target - units.data()) * 2);
}

QelUtf16String::QelUtf16String(const QelLatin1String& s) {
  size_t size = static_cast<size_t>(s.GetSizeInBytes());
  if (size == 0) return;
  const unsigned char* source = reinterpret_cast<const unsigned char*>(s.GetBytes());
  std::vector<UTF16> units(size);
  for (size_t i = 0; i < size; ++i)
    units[i] = IsReplacedControlByte(source[i]) ? UTF16('?') : UTF16(source[i]);
  SetBytes(units.data(), size * 2);
}
