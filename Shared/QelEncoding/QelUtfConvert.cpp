/*
 * Converts between UTF-8, UTF-16 and UTF-32 and checks UTF-8 well-formedness. Each Convert
 * function walks its source one code point at a time, moves *sourceStart and *targetStart to where
 * it stopped, and reports conversionOK or the failure it met. The failures are sourceExhausted for
 * a sequence cut off by the end, sourceIllegal for malformed input, and targetExhausted when the
 * next code point does not fit. The UTF-8 readers share SequenceLength, IsLegalSequence and
 * DecodeLegalSequence; the UTF-16 readers share ReadUtf16; the UTF-8 writers share EncodedLength
 * and EncodeUtf8.
 */
#include "Shared/QelEncoding/QelUtfConvert.h"

#include "Shared/QelBase/QelTrace.h"

#include <cstring>

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxBmp = 0xFFFF;
constexpr UTF32 kMaxCodePoint = 0x10FFFF;
constexpr UTF32 kHighSurrogateStart = 0xD800;
constexpr UTF32 kHighSurrogateEnd = 0xDBFF;
constexpr UTF32 kLowSurrogateStart = 0xDC00;
constexpr UTF32 kLowSurrogateEnd = 0xDFFF;

bool IsSurrogate(UTF32 ch) { return ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd; }
bool IsHighSurrogate(UTF32 ch) { return ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd; }
bool IsLowSurrogate(UTF32 ch) { return ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd; }

// Sequence length announced by a lead byte; the five- and six-byte forms are
// only counted so that they can be skipped as a whole and rejected.
int SequenceLength(UTF8 lead) {
  // Continuation bytes 0x80-0xBF also report 1, and IsLegalSequence then rejects them as lone
  // bytes.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

// Well-formedness of one sequence of `length` bytes, all of which the caller
// has checked to lie inside the buffer.
bool IsLegalSequence(const UTF8* p, int length) {
  UTF8 lead = p[0];
  switch (length) {
    case 1: return lead < 0x80;
    case 2: case 3: case 4: break;
    default: return false;
  }
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would pass
  // U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return false;
  for (int i = 1; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return false;
  UTF8 second = p[1];
  // The second-byte limits exclude overlong three- and four-byte forms (E0, F0), the surrogates
  // U+D800-U+DFFF (ED) and code points beyond U+10FFFF (F4).
  switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
  }
}

UTF32 DecodeLegalSequence(const UTF8* p, int length) {
  static const UTF8 kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // kLeadMask keeps the payload bits of the lead; E2 82 AC gives 0x02, then 0x82, then 0x20AC.
  UTF32 ch = p[0] & kLeadMask[length];
  for (int i = 1; i < length; ++i) ch = (ch << 6) | (p[i] & 0x3F);
  return ch;
}

// Values above U+10FFFF also report 4; the UTF-32 writer replaces them before asking.
int EncodedLength(UTF32 ch) {
  if (ch < 0x80) return 1;
  if (ch < 0x800) return 2;
  if (ch < 0x10000) return 3;
  return 4;
}

void EncodeUtf8(UTF32 ch, int length, UTF8* out) {
  static const UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  // Bytes are filled from the end, six bits at a time: U+00E9 gives A9, then C3.
  for (int i = length - 1; i > 0; --i) {
    out[i] = static_cast<UTF8>((ch & 0x3F) | 0x80);
    ch >>= 6;
  }
  out[0] = static_cast<UTF8>(ch | kFirstByteMark[length]);
}

bool IsReplacedControl(UTF32 ch) {
  return ch >= 0x01 && ch <= 0x1F && ch != 0x09 && ch != 0x0A && ch != 0x0D;
}

// Reads one code point from UTF-16. Returns conversionOK with `ch` and the
// number of units used, or the failure with the cursor left where it was.
ConversionResult ReadUtf16(const UTF16* source, const UTF16* sourceEnd, ConversionFlags flags,
                           UTF32* ch, int* units) {
  UTF32 first = *source;
  *units = 1;
  if (IsHighSurrogate(first)) {
    // A high surrogate as the last unit is sourceExhausted in either mode, and the caller's cursor
    // stays on it.
    if (source + 1 >= sourceEnd) return sourceExhausted;
    UTF32 second = source[1];
    if (IsLowSurrogate(second)) {
      *ch = ((first - kHighSurrogateStart) << 10) + (second - kLowSurrogateStart) + 0x10000;
      *units = 2;
      return conversionOK;
    }
    if (flags == strictConversion) return sourceIllegal;
  } else if (IsLowSurrogate(first) && flags == strictConversion) {
    return sourceIllegal;
  }
  *ch = first;
  return conversionOK;
}

}  // namespace

extern "C" {

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
  // Checks only the one sequence at source; a sequence running past sourceEnd gives false.
  if (!source || source >= sourceEnd) return false;
  int length = SequenceLength(*source);
  if (length > sourceEnd - source) return false;
  return IsLegalSequence(source, length);
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    int length = SequenceLength(*source);
    // Each failure breaks before source moves, so *sourceStart is left on the offending sequence.
    if (length > sourceEnd - source) {
      result = sourceExhausted;
      break;
    }
    // Legal sequences never decode to a surrogate or beyond U+10FFFF, so
    // the flags have nothing left to decide.
    if (!IsLegalSequence(source, length)) {
      result = sourceIllegal;
      break;
    }
    UTF32 ch = DecodeLegalSequence(source, length);
    // Code points above U+FFFF take a surrogate pair: U+1F600 becomes 0xF600, then D83D and DE00.
    int needed = ch > kMaxBmp ? 2 : 1;
    if (targetEnd - target < needed) {
      result = targetExhausted;
      break;
    }
    if (needed == 1) {
      *target++ = static_cast<UTF16>(ch);
    } else {
      ch -= 0x10000;
      *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateStart);
      *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateStart);
    }
    source += length;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    int length = SequenceLength(*source);
    if (length > sourceEnd - source) {
      result = sourceExhausted;
      break;
    }
    if (!IsLegalSequence(source, length)) {
      result = sourceIllegal;
      break;
    }
    if (target >= targetEnd) {
      result = targetExhausted;
      break;
    }
    *target++ = DecodeLegalSequence(source, length);
    source += length;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = 0;
    int units = 0;
    result = ReadUtf16(source, sourceEnd, flags, &ch, &units);
    if (result != conversionOK) break;
    // A byte-order mark and the non-characters U+FFFE and U+FFFF are consumed without output, so
    // the result can be shorter than the source.
    if (ch == 0xFEFF || ch == 0xFFFE || ch == 0xFFFF) {
      source += units;
      continue;
    }
    // Control characters other than tab, line feed and carriage return are written as "?", as in
    // the string classes.
    if (IsReplacedControl(ch)) ch = '?';
    int length = EncodedLength(ch);
    // A code point that does not fit leaves both cursors just before it, so a further call with
    // more room continues there.
    if (targetEnd - target < length) {
      result = targetExhausted;
      break;
    }
    EncodeUtf8(ch, length, target);
    target += length;
    source += units;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = 0;
    int units = 0;
    result = ReadUtf16(source, sourceEnd, flags, &ch, &units);
    if (result != conversionOK) break;
    // Unlike the UTF-8 writer, this keeps byte-order marks and control characters as they are.
    if (target >= targetEnd) {
      result = targetExhausted;
      break;
    }
    *target++ = ch;
    source += units;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = *source;
    if (ch > kMaxCodePoint) {
      // Strict mode records the failure and goes on without writing.
      if (flags == strictConversion) {
        result = sourceIllegal;
        // result stays sourceIllegal unless a later targetExhausted replaces it.
        ++source;
        continue;
      }
      ch = kReplacementChar;
    } else if (IsSurrogate(ch)) {
      if (flags == strictConversion) {
        result = sourceIllegal;
        break;
      }
      ch = kReplacementChar;
    }
    if (target >= targetEnd) {
      result = targetExhausted;
      break;
    }
    if (ch <= kMaxBmp) {
      *target++ = static_cast<UTF16>(ch);
    } else {
      // The earlier check only proves one free unit; a pair needs a second one.
      if (targetEnd - target < 2) {
        result = targetExhausted;
        break;
      }
      ch -= 0x10000;
      *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateStart);
      *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateStart);
    }
    ++source;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = *source;
    // Only surrogates stop the walk; lenient mode encodes them as three-byte sequences.
    if (IsSurrogate(ch) && flags == strictConversion) {
      result = sourceIllegal;
      break;
    }
    bool outOfRange = ch > kMaxCodePoint;
    // An out-of-range value is written as U+FFFD in either mode and the walk goes on, but the
    // result becomes sourceIllegal after the write.
    if (outOfRange) ch = kReplacementChar;
    int length = EncodedLength(ch);
    if (targetEnd - target < length) {
      result = targetExhausted;
      break;
    }
    EncodeUtf8(ch, length, target);
    target += length;
    ++source;
    if (outOfRange) result = sourceIllegal;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

}  // extern "C"

bool isStringLegalUTF8(const char* s, int len) {
  if (!s) return false;
  // An empty text is legal whatever len says.
  if (s[0] == '\0') return true;
  if (len == -1) len = static_cast<int>(std::strlen(s));
  // A given len of 0, or a negative one other than -1, leaves nothing to check and counts as
  // legal.
  if (len <= 0) return true;
  const UTF8* p = reinterpret_cast<const UTF8*>(s);
  const UTF8* end = p + len;
  while (p < end) {
    int length = SequenceLength(*p);
    if (*p >= 0xF0) {
      // Holds for the four-byte forms; only the five- and six-byte forms,
      // which are rejected below anyway, make it log.
      int look_ahead_len = length - 1;
      QEL_ASSERT((look_ahead_len > 0) && (look_ahead_len < 4));
    }
    // A sequence cut off by the end fails like a malformed one, ending the walk at the first bad
    // sequence.
    if (length > end - p || !IsLegalSequence(p, length)) return false;
    p += length;
  }
  return true;
}
