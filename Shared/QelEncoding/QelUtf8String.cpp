/*
 * Builds UTF-8 strings from raw text, std::string, UTF-16 and Latin-1. Text sources are checked
 * with isStringLegalUTF8 before SetBytes copies them. UTF-16 goes through the strict
 * ConvertUTF16toUTF8 into a buffer that is then adopted; that step drops byte-order and
 * non-character units and turns control characters into "?". Latin-1 is encoded by hand.
 */
#include "Shared/QelEncoding/QelUtf8String.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelLatin1String.h"
#include "Shared/QelEncoding/QelUtf16String.h"
#include "Shared/QelEncoding/QelUtfConvert.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

bool IsReplacedControlByte(unsigned char b) {
  return b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D;
}

}  // namespace

QelUtf8String::QelUtf8String(const char* s, int len, bool validate) { InitFromText(s, len, validate); }

QelUtf8String::QelUtf8String(const std::string& s) {
  if (s.empty()) return;
  if (!isStringLegalUTF8(s.data(), static_cast<int>(s.size()))) {
    QEL_TRACE(QEL_TRACE_ERROR, "Invalid UTF-8 string <%s>", s.c_str());
    SetFailed(-1);
    return;
  }
  SetBytes(s.data(), s.size());
}

void QelUtf8String::InitFromText(const char* s, int len, bool validate) {
  if (!s) return;
  size_t size = len < 0 ? std::strlen(s) : static_cast<size_t>(len);
  // len is passed on as given, so -1 makes the validator measure the text itself.
  if (validate && !isStringLegalUTF8(s, len)) {
    // A text with a length need not be terminated: the record shows only
    // its own bytes.
    QEL_TRACE(QEL_TRACE_ERROR, "Invalid UTF-8 string <%.*s>", static_cast<int>(size), s);
    SetFailed(-1);
    return;
  }
  SetBytes(s, size);
}

QelUtf8String::QelUtf8String(const QelUtf16String& s) {
  uint64_t src_sz = s.GetSizeInBytes();
  QEL_ASSERT((src_sz % 2) == 0);
  // An odd last byte is no code unit and is left out.
  size_t units = static_cast<size_t>(src_sz / 2);
  if (units == 0) return;
  std::vector<UTF16> source(units);
  std::memcpy(source.data(), s.GetBytes(), units * 2);

  // Three bytes per unit at most (a surrogate pair gives four for two
  // units), plus the two terminators.
  size_t allocated = units * 3 + 3;
  std::unique_ptr<char[]> buffer(new char[allocated]);
  const UTF16* sourceCursor = source.data();
  UTF8* targetStart = reinterpret_cast<UTF8*>(buffer.get());
  UTF8* target = targetStart;
  ConversionResult result = ConvertUTF16toUTF8(&sourceCursor, sourceCursor + units, &target,
                                               targetStart + allocated - 2, strictConversion);
  if (result != conversionOK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to convert UTF16 string. Error: %d", static_cast<int>(result));
    SetFailed(result);
    return;
  }
  AdoptBuffer(buffer.release(), static_cast<size_t>(target - targetStart));
}

QelUtf8String::QelUtf8String(const QelLatin1String& s) {
  const unsigned char* source = reinterpret_cast<const unsigned char*>(s.GetBytes());
  size_t sourceSize = s.GetSizeInBytes();
  // Each byte needs at most two output bytes, plus the two terminators. An empty source still
  // allocates two bytes, which AdoptBuffer frees when written is 0.
  std::unique_ptr<char[]> buffer(new char[2 * sourceSize + 2]);
  size_t written = 0;
  // A zero byte ends the copy, so text after an embedded NUL is dropped.
  for (size_t i = 0; i < sourceSize && source[i] != 0; ++i) {
    unsigned char b = source[i];
    if (b >= 0x80) {
      // 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
      buffer[written++] = static_cast<char>(0xC0 | (b >> 6));
      buffer[written++] = static_cast<char>(0x80 | (b & 0x3F));
    } else {
      buffer[written++] = IsReplacedControlByte(b) ? '?' : static_cast<char>(b);
    }
  }
  AdoptBuffer(buffer.release(), written);
}
