/*
 * Locale-independent text helpers for the runtime: substring replacement, splitting and joining,
 * C-style escaping and unescaping, clamped integer parsing, integer-to-text writers and
 * floating-point formatting and parsing. The integer writers fill caller buffers of the sizes
 * declared in the header. The Fast* writers work backwards so the text ends at a fixed NUL; the
 * LeftAligned* writers work forwards and return the NUL. IntegerToString wraps both kinds. Doubles
 * and floats are printed at the short precision first, widened only when the text does not read
 * back equal, and then have the locale's radix turned into '.'. NoLocaleStrtod does the reverse
 * when reading.
 */
#include "korvane/wyreform/stubs/strutil.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <memory>

namespace korvane {
namespace wyreform {

namespace {

inline bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int HexDigitToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Indexed by a nibble value 0..15, so every hex writer here emits lower-case digits.
const char kHexDigits[] = "0123456789abcdef";

// "00" "01" ... "99".
struct TwoDigitTable {
  // Entry i occupies digits[2*i] and digits[2*i+1]; for 42 they are '4' and '2' at indices 84 and
  // 85.
  char digits[200];
  constexpr TwoDigitTable() : digits() {
    for (int i = 0; i < 100; i++) {
      digits[2 * i] = static_cast<char>('0' + i / 10);
      digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr TwoDigitTable kTwoDigits;

// Writes the two decimal digits of a value below 100 with the leading zero kept (7 gives "07") and
// returns the position just past them, so calls chain.
inline char* PutTwoDigits(uint32 digits, char* buffer) {
  WYREFORM_CHECK_LT(digits, 100);
  buffer[0] = kTwoDigits.digits[2 * digits];
  buffer[1] = kTwoDigits.digits[2 * digits + 1];
  return buffer + 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Replacing, splitting, joining.

void ReplaceCharacters(string* s, const char* remove, char replacewith) {
  // strlen leaves the terminator out of the set, so a NUL byte inside `s` is never replaced.
  size_t remove_length = strlen(remove);
  for (size_t i = 0; i < s->size(); i++) {
    if (memchr(remove, (*s)[i], remove_length) != NULL) (*s)[i] = replacewith;
  }
}

void ReplaceSubstring(const string& s, const string& oldsub, const string& newsub,
                      bool replace_all, string* res) {
  // An empty pattern would match at every position without advancing start_pos, so it is treated
  // as no replacement at all.
  if (oldsub.empty()) {
    res->append(s);
    return;
  }
  string::size_type start_pos = 0;
  string::size_type pos;
  // Each search restarts after the previous match, so matches never overlap: "aaaa" with "aa" to
  // "b" gives "bb". Without replace_all the loop runs once: "aaa" with "a" to "b" gives "baa".
  do {
    pos = s.find(oldsub, start_pos);
    if (pos == string::npos) break;
    res->append(s, start_pos, pos - start_pos);
    res->append(newsub);
    start_pos = pos + oldsub.size();
  } while (replace_all);
  // The tail after the last match, or the whole string when nothing matched.
  res->append(s, start_pos, s.length() - start_pos);
}

string ReplaceSubstring(const string& s, const string& oldsub, const string& newsub,
                        bool replace_all) {
  string result;
  ReplaceSubstring(s, oldsub, newsub, replace_all, &result);
  return result;
}

void SplitString(const string& full, const char* delim, std::vector<string>* res) {
  // Exactly one delimiter character takes the byte loop; an empty or longer delimiter set goes
  // through find_first_not_of and find_first_of below.
  if (delim[0] != '\0' && delim[1] == '\0') {
    // One delimiter: scan byte by byte.
    char c = delim[0];
    const char* p = full.data();
    const char* end = p + full.size();
    while (p != end) {
      // Runs of delimiters are skipped, so ",a,,b," yields "a" and "b" with no empty pieces.
      if (*p == c) {
        ++p;
      } else {
        const char* start = p;
        while (++p != end && *p != c) {
        }
        res->push_back(string(start, p - start));
      }
    }
    return;
  }
  // With an empty `delim`, find_first_not_of returns 0 for a non-empty string and find_first_of
  // returns npos, so the whole string becomes one piece.
  string::size_type begin_index = full.find_first_not_of(delim);
  while (begin_index != string::npos) {
    string::size_type end_index = full.find_first_of(delim, begin_index);
    if (end_index == string::npos) {
      res->push_back(full.substr(begin_index));
      return;
    }
    res->push_back(full.substr(begin_index, end_index - begin_index));
    begin_index = full.find_first_not_of(delim, end_index);
  }
}

void JoinStrings(const std::vector<string>& components, const char* delim, string* result) {
  WYREFORM_CHECK(result != NULL);
  result->clear();
  size_t delim_length = strlen(delim);
  // Summing the sizes first lets the result grow once: {"a","bc"} with ", " reserves 1 + 2 + 2 = 5
  // bytes for "a, bc".
  size_t length = 0;
  for (size_t i = 0; i < components.size(); i++) {
    if (i > 0) length += delim_length;
    length += components[i].size();
  }
  result->reserve(length);
  for (size_t i = 0; i < components.size(); i++) {
    if (i > 0) result->append(delim, delim_length);
    result->append(components[i]);
  }
}

// ---------------------------------------------------------------------------
// C escaping.

int CEscapeToBuffer(const char* src, int src_len, char* dest, int dest_len, bool use_hex,
                    bool utf8_safe) {
  const char* src_end = src + src_len;
  int used = 0;
  bool last_hex_escape = false;  // true if the last output was \xNN

  for (; src < src_end; src++) {
    // Two bytes is the most a named escape or a copied byte needs; numeric escapes check for four
    // below.
    if (dest_len - used < 2) return -1;

    bool is_hex_escape = false;
    switch (*src) {
      case '\n':
        dest[used++] = '\\';
        dest[used++] = 'n';
        break;
      case '\r':
        dest[used++] = '\\';
        dest[used++] = 'r';
        break;
      case '\t':
        dest[used++] = '\\';
        dest[used++] = 't';
        break;
      case '\"':
        dest[used++] = '\\';
        dest[used++] = '\"';
        break;
      case '\'':
        dest[used++] = '\\';
        dest[used++] = '\'';
        break;
      case '\\':
        dest[used++] = '\\';
        dest[used++] = '\\';
        break;
      default: {
        // With utf8_safe, bytes 0x80..0xFF are copied unchanged so multi-byte characters survive;
        // otherwise they are escaped like control bytes.
        unsigned char c = static_cast<unsigned char>(*src);
        // A hex escape would swallow a following hex digit, so such a digit
        // is escaped too.
        if ((!utf8_safe || c < 0x80) &&
            (c < 0x20 || c > 0x7E || (last_hex_escape && IsHexDigit(*src)))) {
          // Numeric escapes are always four bytes because the value is at most 0xFF: octal uses
          // three digits (byte 1 gives "\001") and hex two (byte 1 gives "\x01").
          if (dest_len - used < 4) return -1;
          // Formatted aside: the terminating NUL may not fit after the four.
          char escape[5];
          snprintf(escape, sizeof(escape), use_hex ? "\\x%02x" : "\\%03o", c);
          memcpy(dest + used, escape, 4);
          is_hex_escape = use_hex;
          used += 4;
        } else {
          dest[used++] = *src;
        }
        break;
      }
    }
    // Only a hex escape arms the digit rule for the next byte. Example with use_hex: the bytes
    // 0x01 and 'a' become "\x01\x61".
    last_hex_escape = is_hex_escape;
  }

  // Room for the terminator is checked last, and the returned length excludes it.
  if (dest_len - used < 1) return -1;
  dest[used] = '\0';
  return used;
}

int CEscapeToBuffer(const char* src, int src_len, char* dest, int dest_len) {
  return CEscapeToBuffer(src, src_len, dest, dest_len, false, false);
}

namespace {

string CEscapeWith(const string& src, bool use_hex, bool utf8_safe) {
  // Each source byte becomes at most four output bytes, plus one for the NUL, so the buffer always
  // suffices: 3 bytes need at most 13.
  const int dest_length = static_cast<int>(src.size()) * 4 + 1;
  std::unique_ptr<char[]> dest(new char[dest_length]);
  const int len = CEscapeToBuffer(src.data(), static_cast<int>(src.size()), dest.get(),
                                  dest_length, use_hex, utf8_safe);
  WYREFORM_CHECK_GE(len, 0);
  return string(dest.get(), len);
}

}  // namespace

string CEscape(const string& src) { return CEscapeWith(src, false, false); }
string Utf8SafeCEscape(const string& src) { return CEscapeWith(src, false, true); }
string CEscapeHex(const string& src) { return CEscapeWith(src, true, false); }

int UnescapeCEscapeBuffer(const char* source, char* dest) {
  return UnescapeCEscapeBuffer(source, dest, NULL);
}

int UnescapeCEscapeBuffer(const char* source, char* dest, std::vector<string>* errors) {
  WYREFORM_CHECK(errors == NULL) << "Error reporting not implemented.";

  // Each escape of two or more input bytes yields at most one output byte, so `d` never passes
  // `p`; this is what allows writing over the source.
  char* d = dest;
  const char* p = source;

  // Unescaping in place: the bytes before the first escape stay put.
  while (p == d && *p != '\0' && *p != '\\') {
    p++;
    d++;
  }

  // Stops at the first NUL, so nothing after an embedded NUL is read.
  while (*p != '\0') {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    // Moves to the character after the backslash. Each case leaves p on the last character it
    // used, and the p++ at the bottom steps past it.
    switch (*++p) {
      case '\0':
        // A trailing backslash is dropped.
        *d = '\0';
        return static_cast<int>(d - dest);
      case 'a':
        *d++ = '\a';
        break;
      case 'b':
        *d++ = '\b';
        break;
      case 'f':
        *d++ = '\f';
        break;
      case 'n':
        *d++ = '\n';
        break;
      case 'r':
        *d++ = '\r';
        break;
      case 't':
        *d++ = '\t';
        break;
      case 'v':
        *d++ = '\v';
        break;
      case '\\':
      case '?':
      case '\'':
      case '"':
        *d++ = *p;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Up to three octal digits, keeping the low byte: "\101" gives 65 ('A') and "\777" gives
        // 511 & 0xFF = 255.
        unsigned int ch = *p - '0';
        if (IsOctalDigit(p[1])) ch = ch * 8 + (*++p - '0');
        if (IsOctalDigit(p[1])) ch = ch * 8 + (*++p - '0');
        *d++ = static_cast<char>(ch & 0xFF);
        break;
      }
      case 'x':
      case 'X': {
        if (!IsHexDigit(p[1])) break;  // the backslash and the letter are dropped
        // Takes every following hex digit, not just two, and keeps the low byte: "\x141" gives
        // 0x141 & 0xFF = 0x41 ('A').
        unsigned int ch = 0;
        while (IsHexDigit(p[1])) ch = (ch << 4) + HexDigitToInt(*++p);
        *d++ = static_cast<char>(ch & 0xFF);
        break;
      }
      default:
        // An unknown escape: the backslash and the character are dropped.
        break;
    }
    p++;
  }
  *d = '\0';
  return static_cast<int>(d - dest);
}

int UnescapeCEscapeString(const string& src, string* dest) {
  return UnescapeCEscapeString(src, dest, NULL);
}

int UnescapeCEscapeString(const string& src, string* dest, std::vector<string>* errors) {
  WYREFORM_CHECK(dest);
  // Unescaped text is never longer than its input, so size + 1 bytes hold it with the NUL. An
  // embedded NUL in `src` ends the conversion there.
  std::unique_ptr<char[]> unescaped(new char[src.size() + 1]);
  int len = UnescapeCEscapeBuffer(src.c_str(), unescaped.get(), errors);
  dest->assign(unescaped.get(), len);
  return len;
}

string UnescapeCEscapeString(const string& src) {
  std::unique_ptr<char[]> unescaped(new char[src.size() + 1]);
  int len = UnescapeCEscapeBuffer(src.c_str(), unescaped.get(), NULL);
  return string(unescaped.get(), len);
}

// ---------------------------------------------------------------------------
// Integers.

int32 StrToInt32Clamped(const char* nptr, char** endptr, int base) {
  // errno is cleared so that ERANGE from this call is not confused with an older value, and it is
  // restored on success so callers see it unchanged.
  const int saved_errno = errno;
  errno = 0;
  const long result = strtol(nptr, endptr, base);
  // strtol reports overflow as ERANGE with LONG_MIN or LONG_MAX, which map straight to the 32-bit
  // limits.
  if (errno == ERANGE && result == LONG_MIN) return kint32min;
  if (errno == ERANGE && result == LONG_MAX) return kint32max;
  // Where long is wider than 32 bits, values in range for long but not for int32 are clamped here
  // with ERANGE: "3000000000" gives kint32max.
  if (errno == 0 && result < kint32min) {
    errno = ERANGE;
    return kint32min;
  }
  if (errno == 0 && result > kint32max) {
    errno = ERANGE;
    return kint32max;
  }
  if (errno == 0) errno = saved_errno;
  return static_cast<int32>(result);
}

uint32 StrToUInt32Clamped(const char* nptr, char** endptr, int base) {
  const int saved_errno = errno;
  errno = 0;
  const unsigned long result = strtoul(nptr, endptr, base);
  if (errno == ERANGE && result == ULONG_MAX) return kuint32max;
  // The same widening check for unsigned: where unsigned long has 64 bits, "5000000000" is clamped
  // to kuint32max with ERANGE.
  if (errno == 0 && result > kuint32max) {
    errno = ERANGE;
    return kuint32max;
  }
  if (errno == 0) errno = saved_errno;
  return static_cast<uint32>(result);
}

namespace {

// Writes `i` in decimal so that it ends, terminated, at `last`; returns where
// it starts.
template <typename Int>
char* SignedToBufferEnding(Int i, char* last) {
  // Digits are written from the least significant backwards, so the text ends just before the NUL
  // at `last`.
  char* p = last;
  *p-- = '\0';
  if (i >= 0) {
    do {
      *p-- = static_cast<char>('0' + i % 10);
      i /= 10;
    } while (i > 0);
    return p + 1;
  }
  // A single negative digit is negated directly: -5 gives "-5".
  if (i > -10) {
    i = -i;
    *p-- = static_cast<char>('0' + i);
    *p = '-';
    return p;
  }
  // Negating the minimum would overflow: take the last digit first.
  i = i + 10;
  // Adding 10 first keeps the negation in range, and the borrowed ten is given back after the last
  // digit. Example: -123 becomes 113 and writes '3'; then 11 + 1 = 12 writes "12", giving "-123".
  // For -2147483648 the last digit is 8, followed by 214748364.
  i = -i;
  *p-- = static_cast<char>('0' + i % 10);
  i = i / 10 + 1;
  do {
    *p-- = static_cast<char>('0' + i % 10);
    i /= 10;
  } while (i > 0);
  *p = '-';
  return p;
}

}  // namespace

char* FastInt32ToBuffer(int32 i, char* buffer) {
  // A 12-byte buffer puts the NUL at index 11; "-2147483648" has 11 characters and fills indices
  // 0..10.
  return SignedToBufferEnding(i, buffer + kFastInt32ToBufferSize - 1);
}

char* FastInt64ToBuffer(int64 i, char* buffer) {
  // A 22-byte buffer puts the NUL at index 21, after at most 20 characters, as in
  // "-9223372036854775808".
  return SignedToBufferEnding(i, buffer + kFastInt64ToBufferSize - 1);
}

char* FastHexToBuffer(int i, char* buffer) {
  WYREFORM_CHECK(i >= 0) << "FastHexToBuffer() wants non-negative integers, not " << i;
  // The NUL sits at index 21, so the buffer needs 22 bytes; 255 gives "ff" at indices 19 and 20.
  char* p = buffer + 21;
  *p-- = '\0';
  do {
    *p-- = kHexDigits[i & 15];
    i >>= 4;
  } while (i > 0);
  return p + 1;
}

char* FastHexDigitsToBuffer(uint64 value, char* buffer, int num_byte) {
  buffer[num_byte] = '\0';
  // Fills from the last digit backwards, padding with zeros and dropping any higher bits: 0x1234
  // with 8 digits gives "00001234".
  for (int i = num_byte - 1; i >= 0; i--) {
    buffer[i] = kHexDigits[value & 0xf];
    value >>= 4;
  }
  return buffer;
}

char* FastHex64ToBuffer(uint64 value, char* buffer) {
  return FastHexDigitsToBuffer(value, buffer, 16);
}

char* FastHex32ToBuffer(uint32 value, char* buffer) {
  return FastHexDigitsToBuffer(value, buffer, 8);
}

char* LeftAlignedUInt32ToBuffer(uint32 u, char* buffer) {
  static const uint32 kPowers[] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};
  // Counts the decimal digits: 12345 reaches 5 because it is at least kPowers[4] but below
  // kPowers[5]. Zero stays at one digit.
  int digits = 1;
  while (digits < 10 && u >= kPowers[digits]) digits++;
  // An odd count writes its leading digit alone so that the rest come in pairs: 12345 writes '1',
  // leaving 2345, then "23" and "45".
  if (digits % 2 == 1) {
    uint32 power = kPowers[digits - 1];
    *buffer++ = static_cast<char>('0' + u / power);
    u %= power;
    digits--;
  }
  while (digits > 0) {
    uint32 power = kPowers[digits - 2];
    buffer = PutTwoDigits(u / power, buffer);
    u %= power;
    digits -= 2;
  }
  *buffer = '\0';
  // The returned pointer is the NUL, so callers get the length as its distance from the start.
  return buffer;
}

char* LeftAlignedInt32ToBuffer(int32 i, char* buffer) {
  uint32 u = static_cast<uint32>(i);
  if (i < 0) {
    *buffer++ = '-';
    // Negating in unsigned arithmetic keeps the int32 minimum correct: 0x80000000 stays
    // 2147483648.
    u = 0 - u;
  }
  return LeftAlignedUInt32ToBuffer(u, buffer);
}

char* LeftAlignedUInt64ToBuffer(uint64 u64, char* buffer) {
  if ((u64 >> 32) == 0) return LeftAlignedUInt32ToBuffer(static_cast<uint32>(u64), buffer);
  // Larger values are split into a leading part, written by recursion, and the last nine digits.
  // Example: 12345678901 gives top 12 and remainder 345678901; a remainder of 1 would be written
  // "000000001".
  uint64 top = u64 / 1000000000;
  buffer = LeftAlignedUInt64ToBuffer(top, buffer);
  uint32 u = static_cast<uint32>(u64 - top * 1000000000);
  // Exactly nine digits, leading zeros kept.
  buffer = PutTwoDigits(u / 10000000, buffer);
  u %= 10000000;
  buffer = PutTwoDigits(u / 100000, buffer);
  u %= 100000;
  buffer = PutTwoDigits(u / 1000, buffer);
  u %= 1000;
  buffer = PutTwoDigits(u / 10, buffer);
  u %= 10;
  *buffer++ = static_cast<char>('0' + u);
  *buffer = '\0';
  return buffer;
}

char* LeftAlignedInt64ToBuffer(int64 i, char* buffer) {
  uint64 u = static_cast<uint64>(i);
  if (i < 0) {
    *buffer++ = '-';
    u = 0 - u;
  }
  return LeftAlignedUInt64ToBuffer(u, buffer);
}

string IntegerToString(int i) {
  char buffer[kFastInt32ToBufferSize];
  // FastInt32ToBuffer returns where the text starts inside the buffer, and the string is built
  // from that NUL-terminated text.
  return FastInt32ToBuffer(i, buffer);
}

string IntegerToString(unsigned int i) {
  char buffer[kFastInt32ToBufferSize];
  // The left-aligned writers return the NUL, so buffer..end is exactly the text.
  return string(buffer, LeftAlignedUInt32ToBuffer(i, buffer));
}

string IntegerToString(long i) {
  char buffer[kFastInt64ToBufferSize];
  return FastInt64ToBuffer(i, buffer);
}

string IntegerToString(unsigned long i) {
  char buffer[kFastInt64ToBufferSize];
  return string(buffer, LeftAlignedUInt64ToBuffer(i, buffer));
}

string IntegerToString(long long i) {
  char buffer[kFastInt64ToBufferSize];
  return FastInt64ToBuffer(i, buffer);
}

string IntegerToString(unsigned long long i) {
  char buffer[kFastInt64ToBufferSize];
  return string(buffer, LeftAlignedUInt64ToBuffer(i, buffer));
}

// ---------------------------------------------------------------------------
// Floating point, whatever the C locale.

namespace {

inline bool IsValidFloatChar(char c) {
  return ('0' <= c && c <= '9') || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// printf wrote the locale's radix; make it ".".
void NormaliseRadix(char* buffer) {
  // Text that already has '.' needs nothing. Otherwise the first character after the digits, signs
  // and exponent letters is taken as the locale's radix: "1,5" becomes "1.5".
  if (strchr(buffer, '.') != NULL) return;
  while (IsValidFloatChar(*buffer)) ++buffer;
  if (*buffer == '\0') return;
  *buffer = '.';
  ++buffer;
  // A radix of more than one byte leaves further non-number bytes; they are shifted out together
  // with the NUL, so the text shrinks.
  if (!IsValidFloatChar(*buffer) && *buffer != '\0') {
    // A radix of several bytes: drop the rest of it.
    char* target = buffer;
    do {
      ++buffer;
    } while (!IsValidFloatChar(*buffer) && *buffer != '\0');
    memmove(target, buffer, strlen(buffer) + 1);
  }
}

// The text with its "." replaced by the locale's radix.
string LocaliseRadix(const char* input, const char* radix_pos) {
  char temp[16];
  // Printing 1.5 shows the locale's radix between '1' and '5', so the radix is size - 2 bytes:
  // "1,5" has size 3 and a one-byte radix.
  int size = snprintf(temp, sizeof(temp), "%.1f", 1.5);
  WYREFORM_CHECK_EQ(temp[0], '1');
  WYREFORM_CHECK_EQ(temp[size-1], '5');
  WYREFORM_CHECK_LE(size, 6);
  string result;
  // The input loses its '.' and gains the radix: length + (size - 2) - 1.
  result.reserve(strlen(input) + size - 3);
  result.append(input, radix_pos);
  result.append(temp + 1, size - 2);
  result.append(radix_pos + 1);
  return result;
}

}  // namespace

char* DoubleToBuffer(double value, char* buffer) {
  // Only +inf exceeds the largest finite double and only -inf lies below its negation. NaN is the
  // one value unequal to itself.
  if (value > std::numeric_limits<double>::max()) {
    strcpy(buffer, "inf");
    return buffer;
  } else if (value < -std::numeric_limits<double>::max()) {
    strcpy(buffer, "-inf");
    return buffer;
  } else if (value != value) {
    strcpy(buffer, "nan");
    return buffer;
  }

  int snprintf_result = snprintf(buffer, kDoubleToBufferSize, "%.*g", DBL_DIG, value);
  WYREFORM_CHECK(snprintf_result > 0 && snprintf_result < kDoubleToBufferSize);

  // 15 digits do not always read back as the same value; 17 always do.
  volatile double parsed_value = strtod(buffer, NULL);
  // The read-back happens before NormaliseRadix, so strtod parses the same locale radix that
  // snprintf wrote. On a mismatch the text is redone with DBL_DIG + 2 digits.
  if (parsed_value != value) {
    snprintf_result = snprintf(buffer, kDoubleToBufferSize, "%.*g", DBL_DIG + 2, value);
    WYREFORM_CHECK(snprintf_result > 0 && snprintf_result < kDoubleToBufferSize);
  }

  NormaliseRadix(buffer);
  return buffer;
}

bool ParseFloatStrict(const char* str, float* value) {
  char* endptr;
  // Clearing errno means only this strtof call's ERANGE can make the result false.
  errno = 0;
  *value = strtof(str, &endptr);
  // False for empty text, for trailing characters such as "1.5x" and for out-of-range values;
  // *value is written in every case.
  return *str != '\0' && *endptr == '\0' && errno == 0;
}

char* FloatToBuffer(float value, char* buffer) {
  // The float is widened for these comparisons, so the same infinity and NaN tests as for doubles
  // apply.
  if (value > std::numeric_limits<double>::max()) {
    strcpy(buffer, "inf");
    return buffer;
  } else if (value < -std::numeric_limits<double>::max()) {
    strcpy(buffer, "-inf");
    return buffer;
  } else if (value != value) {
    strcpy(buffer, "nan");
    return buffer;
  }

  // FLT_DIG (6) digits come first. A failed parse or an unequal read-back switches to FLT_DIG + 2.
  int snprintf_result = snprintf(buffer, kFloatToBufferSize, "%.*g", FLT_DIG, value);
  WYREFORM_CHECK(snprintf_result > 0 && snprintf_result < kFloatToBufferSize);

  float parsed_value;
  if (!ParseFloatStrict(buffer, &parsed_value) || parsed_value != value) {
    snprintf_result = snprintf(buffer, kFloatToBufferSize, "%.*g", FLT_DIG + 2, value);
    WYREFORM_CHECK(snprintf_result > 0 && snprintf_result < kFloatToBufferSize);
  }

  NormaliseRadix(buffer);
  return buffer;
}

string DoubleToString(double value) {
  char buffer[kDoubleToBufferSize];
  return DoubleToBuffer(value, buffer);
}

string FloatToString(float value) {
  char buffer[kFloatToBufferSize];
  return FloatToBuffer(value, buffer);
}

double NoLocaleStrtod(const char* text, char** original_endptr) {
  char* temp_endptr;
  double result = strtod(text, &temp_endptr);
  if (original_endptr != NULL) *original_endptr = temp_endptr;
  // Parsing stopped at a '.', so the locale's radix is something else; only in this case is the
  // second attempt made.
  if (*temp_endptr != '.') return result;

  // The locale's radix is not ".": try again with the "." replaced.
  string localized = LocaliseRadix(text, temp_endptr);
  const char* localized_cstr = localized.c_str();
  char* localized_endptr;
  result = strtod(localized_cstr, &localized_endptr);
  // The second parse sets the end pointer only if it got further. Example with radix ',': "1.5x"
  // first stops at index 1; "1,5x" parses 3 characters, and with size_diff 0 the end maps to text
  // + 3, the 'x'.
  if ((localized_endptr - localized_cstr) > (temp_endptr - text)) {
    if (original_endptr != NULL) {
      // size_diff is the radix length minus one; subtracting it maps the end from the localised
      // copy back into `text`.
      int size_diff = static_cast<int>(localized.size() - strlen(text));
      *original_endptr =
          const_cast<char*>(text + (localized_endptr - localized_cstr - size_diff));
    }
  }
  return result;
}

}  // namespace wyreform
}  // namespace korvane
