// The runtime's own text helpers: replacing, splitting and joining, C-style
// escaping, integer and floating-point text and number parsing, all
// independent of the C locale.
#ifndef KORVANE_WYREFORM_STUBS_STRUTIL_H
#define KORVANE_WYREFORM_STUBS_STRUTIL_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

// Every character of `s` that occurs in `remove` becomes `replacewith`.
void ReplaceCharacters(string* s, const char* remove, char replacewith);

// Appends `s` to `res` with the first (or every) non-overlapping occurrence
// of `oldsub` replaced by `newsub`; an empty `oldsub` appends `s` unchanged.
void ReplaceSubstring(const string& s, const string& oldsub, const string& newsub,
                      bool replace_all, string* res);
string ReplaceSubstring(const string& s, const string& oldsub, const string& newsub,
                        bool replace_all);

// Appends every maximal non-empty run of characters not in `delim`; the
// vector is not cleared.
void SplitString(const string& full, const char* delim, std::vector<string>* res);

// The elements with `delim` between neighbours.
void JoinStrings(const std::vector<string>& components, const char* delim, string* result);

// C escaping into a bounded buffer with a terminating NUL; the length
// without the NUL, or -1 when it does not fit.
int CEscapeToBuffer(const char* src, int src_len, char* dest, int dest_len, bool use_hex,
                    bool utf8_safe);
int CEscapeToBuffer(const char* src, int src_len, char* dest, int dest_len);
// Octal escapes.
string CEscape(const string& src);
// Octal escapes; bytes 0x80..0xFF unchanged.
string Utf8SafeCEscape(const string& src);
// Hex escapes.
string CEscapeHex(const string& src);

// Undoes C escapes and writes a NUL; `dest` may be `source`. Returns the
// length without the NUL. The error list must be NULL.
int UnescapeCEscapeBuffer(const char* source, char* dest);
int UnescapeCEscapeBuffer(const char* source, char* dest, std::vector<string>* errors);
int UnescapeCEscapeString(const string& src, string* dest);
int UnescapeCEscapeString(const string& src, string* dest, std::vector<string>* errors);
string UnescapeCEscapeString(const string& src);

// strtol/strtoul clamped to the 32-bit range (errno ERANGE when clamped).
int32 StrToInt32Clamped(const char* nptr, char** endptr, int base);
uint32 StrToUInt32Clamped(const char* nptr, char** endptr, int base);

// Buffer sizes of the writers below.
static const int kFastToBufferSize = 32;
static const int kFastInt32ToBufferSize = 12;
static const int kFastInt64ToBufferSize = 22;
static const int kDoubleToBufferSize = 32;
static const int kFloatToBufferSize = 24;

// Decimal text written backwards to end with a NUL at index 11 (21);
// returns its first character.
char* FastInt32ToBuffer(int32 i, char* buffer);
char* FastInt64ToBuffer(int64 i, char* buffer);
// Lower-case hex of a non-negative value, NUL at index 21.
char* FastHexToBuffer(int i, char* buffer);
// Exactly `num_byte` hex digits, zero-padded, then a NUL.
char* FastHexDigitsToBuffer(uint64 value, char* buffer, int num_byte);
char* FastHex64ToBuffer(uint64 i, char* buffer);
char* FastHex32ToBuffer(uint32 i, char* buffer);

// Decimal text from the buffer's start; return the terminating NUL.
char* LeftAlignedUInt32ToBuffer(uint32 i, char* buffer);
char* LeftAlignedInt32ToBuffer(int32 i, char* buffer);
char* LeftAlignedUInt64ToBuffer(uint64 i, char* buffer);
char* LeftAlignedInt64ToBuffer(int64 i, char* buffer);

string IntegerToString(int i);
string IntegerToString(unsigned int i);
string IntegerToString(long i);
string IntegerToString(unsigned long i);
string IntegerToString(long long i);
string IntegerToString(unsigned long long i);

// Shortest text that reads back as the same value, "." as the radix.
char* DoubleToBuffer(double value, char* buffer);
char* FloatToBuffer(float value, char* buffer);
string DoubleToString(double value);
string FloatToString(float value);

// strtof; true only when the whole non-empty text was consumed.
bool ParseFloatStrict(const char* str, float* value);

// strtod with "." as the radix whatever the C locale.
double NoLocaleStrtod(const char* text, char** endptr);

}  // namespace wyreform
}  // namespace korvane

#endif
