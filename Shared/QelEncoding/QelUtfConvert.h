#ifndef BRELLOW_SHARED_QELENCODING_QELUTFCONVERT_H
#define BRELLOW_SHARED_QELENCODING_QELUTFCONVERT_H

// Converters between the Unicode encoding forms. Each takes a source cursor
// and end, a target cursor and end; on return the source cursor is past the
// last unit consumed (at the offending sequence after a failure) and the
// target cursor past the last unit written. No converter reads before the
// source cursor or at or beyond the source end, nor writes at or beyond the
// target end.

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

typedef unsigned char UTF8;
typedef unsigned short UTF16;
// Kept as unsigned long (64 bits here) because the crash-dump client hands in
// arrays with that stride.
typedef unsigned long UTF32;

typedef enum { strictConversion = 0, lenientConversion = 1 } ConversionFlags;

typedef enum {
  conversionOK = 0,
  sourceExhausted = 1,  // the source ends inside a sequence
  targetExhausted = 2,  // no room for the next code point
  sourceIllegal = 3
} ConversionResult;

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
// Also turns the control characters 0x01-0x08, 0x0B, 0x0C, 0x0E-0x1F into "?"
// and drops U+FEFF, U+FFFE and U+FFFF.
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);

// True when the sequence starting at `source` fits before `sourceEnd` and is
// well-formed UTF-8.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

#ifdef __cplusplus
}

// Whole-text validation. Null text: false. A text whose first byte is NUL is
// legal whatever `len` says; `len` -1 means up to the first NUL.
bool isStringLegalUTF8(const char* s, int len);
#endif

#endif
