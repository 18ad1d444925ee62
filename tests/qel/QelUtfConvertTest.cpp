/*
 * Exercises the UTF converters and the Qel string classes through their cursor contract. Each
 * Convert call takes a source cursor, a target cursor and both end pointers, moves the cursors as
 * far as it gets, and returns a ConversionResult telling why it stopped. The single-case and table
 * tests fix where the cursors end for each result, and how strict and lenient modes treat
 * surrogates and out-of-range values. The fuzz test runs mutated bytes through every converter,
 * both validators and the string classes, using exact-size heap buffers. It checks cursor bounds,
 * agreement between the strict converter and the validator, and a UTF-8 → UTF-32 → UTF-8 round
 * trip.
 */
#include "Shared/QelEncoding/QelLatin1String.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "Shared/QelEncoding/QelUtf16String.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelEncoding/QelUtfConvert.h"
#include "tests/support/ExpectedErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

TEST(ConvertUTF16toUTF8, SurrogateHandling) {
  // 0xDC01 is a low surrogate (0xDC00–0xDFFF) with no high surrogate before it.
  const UTF16 loneLow[] = {'a', 0xDC01, 'b'};
  UTF8 out[16];
  const UTF16* source = loneLow;
  UTF8* target = out;
  // Strict mode stops at the bad unit and leaves both cursors just past 'a', the last code point
  // converted, so the caller sees where the input went wrong.
  EXPECT_EQ(ConvertUTF16toUTF8(&source, loneLow + 3, &target, out + 16, strictConversion), sourceIllegal);
  EXPECT_EQ(source, loneLow + 1);
  EXPECT_EQ(target, out + 1);

  // Lenient: the lone surrogate is encoded as it is.
  source = loneLow;
  target = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&source, loneLow + 3, &target, out + 16, lenientConversion), conversionOK);
  // The surrogate is written in the three-byte form of its own value, as if it were an ordinary
  // code point, and 'b' follows, so conversion went on past it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), target - out), "a\xED\xB0\x81" "b");

  // A high surrogate as the last unit, whose partner could still arrive in a later buffer.
  const UTF16 highAtEnd[] = {'a', 0xD800};
  source = highAtEnd;
  target = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&source, highAtEnd + 2, &target, out + 16, lenientConversion),
            sourceExhausted);
  // Even lenient mode reports sourceExhausted and leaves the source on the high surrogate, so it
  // can be resent with the rest of the input instead of being lost.
  EXPECT_EQ(source, highAtEnd + 1);
}

TEST(ConvertUTF16toUTF8, FullTargetLeavesTheSourceAtTheCodePoint) {
  const UTF16 text[] = {'a', 0x20AC};
  UTF8 out[3];
  const UTF16* source = text;
  UTF8* target = out;
  // 0x20AC needs three UTF-8 bytes but only two remain after 'a'. Nothing of it is written, no
  // partial sequence, and the source stays on it so the call can resume with a larger target.
  EXPECT_EQ(ConvertUTF16toUTF8(&source, text + 2, &target, out + 3, strictConversion), targetExhausted);
  EXPECT_EQ(source, text + 1);
  EXPECT_EQ(target, out + 1);
}

TEST(ConvertUTF8toUTF16, ResultsAndCursors) {
  // room is the target size in UTF-16 units; consumed and written are the expected cursor advances
  // in bytes and in units.
  struct Case {
    std::string in;
    size_t room;
    ConversionResult result;
    size_t consumed;
    size_t written;
  };
  // The first row reads 5 bytes and writes 3 units, 'a' plus a surrogate pair. In each failing
  // row, both cursors stop at the start of the sequence that failed, so consumed and written count
  // only what came before it.
  const Case cases[] = {
      {"a\xF0\x9F\x8E\xB5", 8, conversionOK, 5, 3},
      {"a\xF0\x9F\x8E\xB5", 2, targetExhausted, 1, 1},  // a pair needs two units
      {"a\xE2\x82", 8, sourceExhausted, 1, 1},
      {"a\xED\xA0\x80z", 8, sourceIllegal, 1, 1},
      {"\xC0\x80", 8, sourceIllegal, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Sized to exactly room, so the end pointer passed in is the vector's own end.
    std::vector<UTF16> out(c.room);
    const UTF8* begin = reinterpret_cast<const UTF8*>(c.in.data());
    const UTF8* source = begin;
    UTF16* target = out.data();
    EXPECT_EQ(ConvertUTF8toUTF16(&source, begin + c.in.size(), &target, out.data() + c.room,
                                 strictConversion),
              c.result);
    EXPECT_EQ(static_cast<size_t>(source - begin), c.consumed);
    EXPECT_EQ(static_cast<size_t>(target - out.data()), c.written);
  }
}

TEST(ConvertUTF32, OutOfRangeAndSurrogates) {
  // 0x110000 is one past the last Unicode code point. 0x1F3B5 needs a pair: 0x1F3B5 − 0x10000 =
  // 0xF3B5, whose top ten bits 0x3C give 0xD800+0x3C = 0xD83C and whose low ten bits 0x3B5 give
  // 0xDC00+0x3B5 = 0xDFB5.
  const UTF32 text[] = {'a', 0x110000, 0x1F3B5};
  UTF16 out16[8];
  const UTF32* source = text;
  UTF16* target16 = out16;
  // Strict records the failure and goes on without writing.
  EXPECT_EQ(ConvertUTF32toUTF16(&source, text + 3, &target16, out16 + 8, strictConversion), sourceIllegal);
  EXPECT_EQ(source, text + 3);
  EXPECT_EQ(std::vector<UTF16>(out16, target16), (std::vector<UTF16>{'a', 0xD83C, 0xDFB5}));

  source = text;
  target16 = out16;
  EXPECT_EQ(ConvertUTF32toUTF16(&source, text + 3, &target16, out16 + 8, lenientConversion), conversionOK);
  // Lenient mode puts 0xFFFD where the out-of-range value was and reports conversionOK.
  EXPECT_EQ(std::vector<UTF16>(out16, target16), (std::vector<UTF16>{'a', 0xFFFD, 0xD83C, 0xDFB5}));

  const UTF32 surrogate[] = {'a', 0xD800, 'b'};
  source = surrogate;
  target16 = out16;
  EXPECT_EQ(ConvertUTF32toUTF16(&source, surrogate + 3, &target16, out16 + 8, strictConversion),
            sourceIllegal);
  // A surrogate value, unlike an out-of-range one, halts strict conversion with the source left on
  // it.
  EXPECT_EQ(source, surrogate + 1);

  UTF8 out8[16];
  UTF8* target8 = out8;
  source = text;
  EXPECT_EQ(ConvertUTF32toUTF8(&source, text + 3, &target8, out8 + 16, strictConversion), sourceIllegal);
  // The UTF-8 converter writes three bytes in place of the out-of-range value, where the UTF-16
  // converter wrote none, yet it still returns sourceIllegal.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out8), target8 - out8),
            "a\xEF\xBF\xBD\xF0\x9F\x8E\xB5");

  source = surrogate;
  target8 = out8;
  EXPECT_EQ(ConvertUTF32toUTF8(&source, surrogate + 3, &target8, out8 + 16, strictConversion), sourceIllegal);
  // Surrogates also stop the UTF-8 converter, with the source left on the surrogate.
  EXPECT_EQ(source, surrogate + 1);
}

TEST(ConvertUTF16toUTF32, PairsAndLoneSurrogates) {
  // A valid pair, then a lone low surrogate, then 'z'.
  const UTF16 text[] = {0xD83C, 0xDFB5, 0xDC00, 'z'};
  UTF32 out[4];
  const UTF16* source = text;
  UTF32* target = out;
  EXPECT_EQ(ConvertUTF16toUTF32(&source, text + 4, &target, out + 4, strictConversion), sourceIllegal);
  EXPECT_EQ(source, text + 2);
  // The pair becomes one value, then strict mode stops at the lone surrogate: source at index 2,
  // one value written.
  ASSERT_EQ(target, out + 1);
  EXPECT_EQ(out[0], 0x1F3B5u);

  source = text;
  target = out;
  // Lenient mode passes the lone surrogate through as its own value.
  EXPECT_EQ(ConvertUTF16toUTF32(&source, text + 4, &target, out + 4, lenientConversion), conversionOK);
  EXPECT_EQ(std::vector<UTF32>(out, target), (std::vector<UTF32>{0x1F3B5, 0xDC00, 'z'}));
}

TEST(IsLegalUTF8Sequence, NeedsTheWholeSequenceBeforeTheEnd) {
  const UTF8 euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_TRUE(isLegalUTF8Sequence(euro, euro + 3));
  // One byte short of the end is rejected.
  EXPECT_FALSE(isLegalUTF8Sequence(euro, euro + 2));
  // Starting on a continuation byte is rejected.
  EXPECT_FALSE(isLegalUTF8Sequence(euro + 1, euro + 3));
  // An empty range is rejected.
  EXPECT_FALSE(isLegalUTF8Sequence(euro, euro));
}

// Random bytes, mostly mutations of valid text, through every converter and
// string class; each input sits in a buffer of its exact size so that the
// address sanitizer sees any read past its end.
TEST(UtfConvertersFuzz, MalformedInputNeverOverrunsOrCrashes) {
  // The seeds hold multibyte sequences of several lengths and path separators, so mutations reach
  // each decoder branch and the path helper.
  const std::string seeds[] = {"plain ascii", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
                               "\xF4\x8F\xBF\xBF\xED\x9F\xBF", "a/b/c.mp3"};
  // A fixed seed makes every failing run repeatable.
  std::mt19937 rng(20261213);
  ExpectedErrors anyError("");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int iterations = 0;
  // Stops at 200000 iterations or after two seconds, whichever comes first. The closing check
  // demands more than 1000 so that a slow build still fuzzes enough.
  while (iterations < 200000 && std::chrono::steady_clock::now() < deadline) {
    ++iterations;
    std::string bytes = seeds[rng() % 4];
    int mutations = 1 + rng() % 4;
    for (int m = 0; m < mutations; ++m) {
      size_t at = bytes.empty() ? 0 : rng() % bytes.size();
      // Overwrite a byte, insert a byte with its top bit forced on, or erase one to three bytes;
      // std::string::erase clamps the count at the string's end.
      switch (rng() % 3) {
        case 0: if (!bytes.empty()) bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.insert(bytes.begin() + at, static_cast<char>(0x80 | rng())); break;
        default: if (!bytes.empty()) bytes.erase(at, 1 + rng() % 3); break;
      }
    }
    size_t n = bytes.size();
    // At least one element so the array is never zero-size, while end8 still uses n, so nothing
    // past the input is handed to a converter.
    std::unique_ptr<UTF8[]> exact(new UTF8[n == 0 ? 1 : n]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const UTF8* end8 = exact.get() + n;

    // legal is the verdict the strict UTF-8 → UTF-32 result is held against below.
    bool legal = isStringLegalUTF8(reinterpret_cast<const char*>(exact.get()), static_cast<int>(n));
    // Every start position, mid-sequence ones included, must be checked without reading past end8.
    for (const UTF8* p = exact.get(); p < end8; ++p) isLegalUTF8Sequence(p, end8);

    // Tight targets also drive the target-exhausted paths.
    size_t room = rng() % (n + 1);
    // room + 1 keeps the array nonzero in size while the converter is told that only room units
    // exist.
    std::unique_ptr<UTF16[]> out16(new UTF16[room + 1]);
    const UTF8* source8 = exact.get();
    UTF16* target16 = out16.get();
    ConversionResult r = ConvertUTF8toUTF16(&source8, end8, &target16, out16.get() + room, strictConversion);
    ASSERT_LE(source8, end8);
    // r is not checked here; only that neither cursor passed its end.
    ASSERT_LE(target16, out16.get() + room);

    // n + 1 values always suffice, because each code point takes at least one byte of UTF-8.
    std::unique_ptr<UTF32[]> out32(new UTF32[n + 1]);
    source8 = exact.get();
    UTF32* target32 = out32.get();
    r = ConvertUTF8toUTF32(&source8, end8, &target32, out32.get() + n, strictConversion);
    // The strict converter must agree with isStringLegalUTF8 except on empty input or input
    // starting with a zero byte.
    if (n > 0 && exact[0] != 0) {
      ASSERT_EQ(r == conversionOK, legal);
    }
    if (r == conversionOK) {
      // UTF-8 -> UTF-32 -> UTF-8 gives the same bytes back.
      std::unique_ptr<UTF8[]> back(new UTF8[n]);
      const UTF32* source32 = out32.get();
      UTF8* target8 = back.get();
      ASSERT_EQ(ConvertUTF32toUTF8(&source32, target32, &target8, back.get() + n, strictConversion),
                conversionOK);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(back.get()), target8 - back.get()), bytes);
    }

    // The same bytes read as UTF-16 (odd lengths included) and as UTF-32.
    size_t units = n / 2;
    std::unique_ptr<UTF16[]> in16(new UTF16[units == 0 ? 1 : units]);
    std::memcpy(in16.get(), exact.get(), units * 2);
    std::unique_ptr<UTF8[]> out8(new UTF8[room + 1]);
    // Both modes run with their results ignored; only the cursor bounds are checked.
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
      const UTF16* source16 = in16.get();
      UTF8* target8 = out8.get();
      ConvertUTF16toUTF8(&source16, in16.get() + units, &target8, out8.get() + room, flags);
      ASSERT_LE(target8, out8.get() + room);
      source16 = in16.get();
      target32 = out32.get();
      // out32 has n + 1 values and room ≤ n, so room / 2 always fits.
      ConvertUTF16toUTF32(&source16, in16.get() + units, &target32, out32.get() + room / 2, flags);
      ASSERT_LE(source16, in16.get() + units);
    }
    size_t units32 = n / sizeof(UTF32);
    std::unique_ptr<UTF32[]> in32(new UTF32[units32 == 0 ? 1 : units32]);
    std::memcpy(in32.get(), exact.get(), units32 * sizeof(UTF32));
    const UTF32* source32 = in32.get();
    target16 = out16.get();
    // Lenient mode keeps converting past out-of-range random values up to the source end or the
    // target bound.
    ConvertUTF32toUTF16(&source32, in32.get() + units32, &target16, out16.get() + room, lenientConversion);
    source32 = in32.get();
    UTF8* target8 = out8.get();
    ConvertUTF32toUTF8(&source32, in32.get() + units32, &target8, out8.get() + room, lenientConversion);

    // Validation failures log the text: only its `n` bytes may be read.
    QelUtf8String checked(reinterpret_cast<const char*>(exact.get()), static_cast<int>(n), true);
    // The checking constructor must report an error exactly when the validator rejects a nonempty
    // input that does not start with a zero byte.
    ASSERT_EQ(checked.GetError() == 0, n == 0 || exact[0] == 0 || legal);
    QelUtf8String unchecked(reinterpret_cast<const char*>(exact.get()), static_cast<int>(n), false);
    QelUtf16String wide(unchecked);
    QelUtf8String narrow(QelUtf16String::FromRawBytes(exact.get(), n));
    QelLatin1String latin(unchecked);
    QelLatin1String latinFromWide(QelUtf16String::FromRawBytes(exact.get(), n));
    QelUtf8String fromLatin(QelLatin1String(reinterpret_cast<const char*>(exact.get()), static_cast<int>(n)));
    // Whatever the bytes, converting the Latin-1 string to UTF-8 must yield legal UTF-8.
    ASSERT_TRUE(isStringLegalUTF8(fromLatin.GetBytes(), static_cast<int>(fromLatin.GetSizeInBytes())));
    // The UTF-16 → UTF-8 conversion either sets an error or yields legal UTF-8.
    ASSERT_TRUE(narrow.GetError() != 0 ||
                isStringLegalUTF8(narrow.GetBytes(), static_cast<int>(narrow.GetSizeInBytes())));
    QelUtf8String safe;
    // A random int argument from 0 to 11.
    QelPathUtils::MakeSafeFilePathString(unchecked, static_cast<int>(rng() % 12), &safe);
  }
  EXPECT_GT(iterations, 1000);
}
