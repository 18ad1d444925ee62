/*
 * Builds Latin-1 strings from raw bytes, UTF-16 units and UTF-8 text. Both conversions fill a
 * fresh buffer sized for the worst case, then hand it to AdoptBuffer with the count actually
 * written.
 */
#include "Shared/QelEncoding/QelLatin1String.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtf16String.h"
#include "Shared/QelEncoding/QelUtf8String.h"

#include <cstring>
#include <memory>

namespace {

// Control bytes 0x01-0x1F other than tab, line feed and carriage return become "?"; zero and every
// other byte pass unchanged.
char ReplaceControl(unsigned char b) {
  bool replaced = b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D;
  return replaced ? '?' : static_cast<char>(b);
}

}  // namespace

QelLatin1String::QelLatin1String(const char* s, int len) {
  if (!s) return;
  SetBytes(s, len < 0 ? std::strlen(s) : static_cast<size_t>(len));
}

QelLatin1String::QelLatin1String(const QelUtf16String& s) {
  uint64_t src_sz = s.GetSizeInBytes();
  QEL_ASSERT((src_sz % 2) == 0);
  size_t units = static_cast<size_t>(src_sz / 2);
  if (units == 0) return;
  const unsigned char* source = reinterpret_cast<const unsigned char*>(s.GetBytes());
  std::unique_ptr<char[]> buffer(new char[units + 2]);
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit;
    std::memcpy(&unit, source + 2 * i, sizeof unit);
    // Only the low byte counts, so U+00E9 gives 0xE9.
    buffer[i] = ReplaceControl(static_cast<unsigned char>(unit & 0xFF));
  }
  AdoptBuffer(buffer.release(), units);
}

QelLatin1String::QelLatin1String(const QelUtf8String& s) {
  size_t size = static_cast<size_t>(s.GetSizeInBytes());
  if (size == 0) return;
  const unsigned char* source = reinterpret_cast<const unsigned char*>(s.GetBytes());
  std::unique_ptr<char[]> buffer(new char[size + 2]);
  size_t written = 0;
  size_t i = 0;
  // A zero byte ends the walk, so content after an embedded NUL is dropped.
  while (i < size && source[i] != 0) {
    unsigned char first = source[i];
    if (first < 0x80) {
      buffer[written++] = ReplaceControl(first);
      ++i;
      continue;
    }
    // A lead byte at the very end has no partner: the walk ends there.
    if (i + 1 >= size || source[i + 1] == 0) break;
    unsigned char second = source[i + 1];
    // The lead's low two bits land on top of the six payload bits: C3 A9 gives (0x30C0 | 0x29) &
    // 0xFF = 0xE9.
    buffer[written++] = static_cast<char>(((first << 6) | (second & 0x3F)) & 0xFF);
    i += 2;
  }
  AdoptBuffer(buffer.release(), written);
}
