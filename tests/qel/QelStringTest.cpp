/*
 * Checks the encoding string classes: UTF-8 validation on construction, conversions among UTF-8,
 * UTF-16 and Latin-1 strings, appending to and splitting file paths, building safe file names, and
 * tokenizing. Bad input gives an empty string with a non-zero GetError, and the tests check both
 * that result and the log records caught by TraceCapture. Content and Units read the raw buffer
 * back, so embedded NULs and exact lengths are compared rather than C strings.
 */
#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelLatin1String.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "Shared/QelEncoding/QelUtf16String.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelEncoding/StringUtils.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Uses GetSizeInBytes rather than strlen, so that contents such as "a\0b" are compared in full.
std::string Content(const QelAbstractString& s) {
  return std::string(s.GetBytes(), static_cast<size_t>(s.GetSizeInBytes()));
}

// Reads the buffer as 16-bit units and takes GetLength of them, so GetLength counts units: 4 for
// 'a', U+00E9 and a surrogate pair.
std::vector<uint16_t> Units(const QelUtf16String& s) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(s.GetBytes());
  return std::vector<uint16_t>(p, p + s.GetLength());
}

}  // namespace

TEST(QelUtf8String, RejectsIllegalUtf8WithOneErrorRecord) {
  // Each entry breaks a different UTF-8 rule, and both constructors must turn every one of them
  // into an empty string with error -1.
  const std::vector<std::string> illegal = {
      "\xC0\x80",          // over-long NUL
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // lone continuation byte
      "ab\xE2\x82",        // cut inside a sequence
      "\xF8\x88\x80\x80\x80",  // five-byte form
      "\xC1\xBF",          // over-long two-byte form
      "\xE0\x9F\xBF",      // over-long three-byte form
      "\xF0\x8F\xBF\xBF",  // over-long four-byte form
  };
  for (const std::string& bytes : illegal) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TraceCapture capture;
    // The five-byte form also trips the look-ahead assertion, so that assertion's message is
    // listed along with the invalid-string one.
    ExpectedErrors expected({"Invalid UTF-8 string <", "Assertion failure <(look_ahead_len > 0)"});
    QelUtf8String fromText(bytes.c_str(), static_cast<int>(bytes.size()), true);
    EXPECT_EQ(fromText.GetSizeInBytes(), 0u);
    EXPECT_EQ(fromText.GetError(), -1);
    EXPECT_STREQ(fromText.GetBytes(), "");
    QelUtf8String fromStd(bytes);
    EXPECT_EQ(fromStd.GetSizeInBytes(), 0u);
    EXPECT_EQ(fromStd.GetError(), -1);

    auto errors = capture.Matching("Invalid UTF-8 string <");
    // There are two records, one from each constructor.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level, 3);
    // The log shows each byte of these that belongs to no UTF-8 sequence
    // as "\xHH".
    std::string shown;
    for (unsigned char byte : bytes) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      // For example, "ab\xE2\x82" is expected as ab followed by the literal text \xE2\x82.
      shown += byte < 0x80 ? std::string(1, static_cast<char>(byte)) : hex;
    }
    EXPECT_EQ(errors[0].message, "Invalid UTF-8 string <" + shown + ">");
  }
}

TEST(QelUtf8String, AcceptsLegalTexts) {
  struct Case {
    const char* text;
    int len;
    size_t size;
  };
  // A length of -1 reads up to the first NUL; a non-negative length takes exactly that many bytes,
  // NULs included.
  const Case cases[] = {
      {"hello", -1, 5},
      {"caf\xC3\xA9", -1, 5},
      {"\xE2\x82\xAC", -1, 3},
      {"\xF0\x9F\x8E\xB5", -1, 4},  // U+1F3B5
      {"\xF4\x8F\xBF\xBF", -1, 4},  // U+10FFFF
      {"\xEF\xBF\xBF", -1, 3},
      {"abc", 2, 2},
      {"abc", 0, 0},
      {"", -1, 0},
      {"\0\xFF\xFF", 3, 3},  // first byte NUL: legal whatever the length says
      {"a\0b", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TraceCapture capture;
    QelUtf8String s(c.text, c.len, true);
    EXPECT_EQ(s.GetError(), 0);
    EXPECT_EQ(s.GetSizeInBytes(), c.size);
    EXPECT_EQ(Content(s), std::string(c.text, c.size));
    EXPECT_TRUE(capture.Records().empty());
  }
  // A null pointer gives an empty string with no error.
  QelUtf8String null(nullptr, -1, true);
  EXPECT_EQ(null.GetError(), 0);
  EXPECT_STREQ(null.GetBytes(), "");
}

TEST(QelUtf8String, FiveAndSixByteFormsLogTheLookAheadAssertion) {
  TraceCapture capture;
  ExpectedErrors expected({"Assertion failure <(look_ahead_len > 0)", "Invalid UTF-8 string <"});
  // The six-byte form with lead byte FC logs the look-ahead assertion once, as well as the
  // invalid-string record.
  QelUtf8String s("\xFC\x84\x80\x80\x80\x80", -1, true);
  EXPECT_EQ(s.GetError(), -1);
  EXPECT_EQ(capture.Count("Assertion failure <(look_ahead_len > 0) && (look_ahead_len < 4)>"), 1u);
}

TEST(QelUtf8String, CopyAndAssignCarryTheErrorWord) {
  TraceCapture capture;
  ExpectedErrors expected("Invalid UTF-8 string <");
  QelUtf8String invalid("\x80", -1, true);
  QelUtf8String valid("x");

  QelUtf8String copyOfInvalid(invalid);
  EXPECT_EQ(copyOfInvalid.GetError(), -1);
  EXPECT_EQ(copyOfInvalid.GetSizeInBytes(), 0u);

  QelUtf8String target("old text");
  target = invalid;
  EXPECT_EQ(target.GetError(), -1);
  EXPECT_EQ(target.GetSizeInBytes(), 0u);
  target = valid;
  EXPECT_EQ(target.GetError(), 0);
  EXPECT_EQ(Content(target), "x");
  // Self-assignment must keep the content.
  target = target;
  EXPECT_EQ(Content(target), "x");

  QelFilePath path(valid);
  EXPECT_EQ(Content(path), "x");
}

TEST(QelUtf16String, ConvertsToUtf8WithItsOwnRules) {
  struct Case {
    std::vector<uint16_t> units;
    std::string utf8;
  };
  // Units below space other than tab, CR and LF become '?'; the byte-order mark U+FEFF and the
  // units U+FFFE and U+FFFF are dropped; and the surrogate pair D83C DFB5 becomes one four-byte
  // sequence.
  const Case cases[] = {
      {{'a', '\t', 'b', 0x0001}, "a\tb?"},
      {{0xFEFF, 'x'}, "x"},
      {{'x', 0xFFFE, 0xFFFF, 'y'}, "xy"},
      {{'\r', '\n', 0x1F}, "\r\n?"},
      {{0x00E9}, "\xC3\xA9"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0xD83C, 0xDFB5}, "\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    QelUtf16String s16(c.units.data(), c.units.size());
    QelUtf8String s8(s16);
    EXPECT_EQ(s8.GetError(), 0);
    EXPECT_EQ(Content(s8), c.utf8);
  }
}

TEST(QelUtf16String, BrokenUtf16GivesEmptyStringWithTheResult) {
  struct Case {
    std::vector<uint16_t> units;
    int error;
  };
  // The error code differs by fault: 3 for a surrogate in the wrong place and 1 when the source
  // ends after a high surrogate; the log carries that code.
  const Case cases[] = {
      {{'a', 0xDC00}, 3},      // lone low surrogate
      {{0xD800, 'a'}, 3},      // high surrogate without its partner
      {{'a', 0xD800}, 1},      // source ends after a high surrogate
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    ExpectedErrors expected("Failed to convert UTF16 string.");
    QelUtf16String s16(c.units.data(), c.units.size());
    QelUtf8String s8(s16);
    EXPECT_EQ(s8.GetError(), c.error);
    EXPECT_EQ(s8.GetSizeInBytes(), 0u);
    EXPECT_EQ(capture.Count("Failed to convert UTF16 string. Error: " + std::to_string(c.error)), 1u);
  }
}

TEST(QelUtf16String, OddSizeIsLoggedAndTheLastByteIgnored) {
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <(src_sz % 2) == 0>");
  // Five bytes give two whole units plus a stray 'x'; each of the two conversions logs the
  // odd-size assertion once, hence the count of 2.
  const char bytes[] = {'h', 0, 'i', 0, 'x'};
  QelUtf16String s16 = QelUtf16String::FromRawBytes(bytes, sizeof bytes);
  QelUtf8String s8(s16);
  EXPECT_EQ(Content(s8), "hi");
  QelLatin1String latin(s16);
  EXPECT_EQ(Content(latin), "hi");
  EXPECT_EQ(capture.Count("Assertion failure <(src_sz % 2) == 0>"), 2u);

  // One byte holds no whole unit, so the result is empty.
  QelUtf16String single = QelUtf16String::FromRawBytes("z", 1);
  EXPECT_EQ(QelUtf8String(single).GetSizeInBytes(), 0u);
}

TEST(QelUtf16String, FromUtf8) {
  QelUtf16String s(QelUtf8String("a\xC3\xA9\xF0\x9F\x8E\xB5"));
  EXPECT_EQ(s.GetError(), 0);
  EXPECT_EQ(Units(s), (std::vector<uint16_t>{'a', 0x00E9, 0xD83C, 0xDFB5}));
  // Two terminators follow UTF-16 content.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(s.GetBytes())[4], 0);

  QelUtf16String empty((QelUtf8String()));
  EXPECT_EQ(empty.GetError(), 0);
  EXPECT_EQ(empty.GetSizeInBytes(), 0u);

  TraceCapture capture;
  ExpectedErrors expected("Conversion of <");
  // Validation is off here, so the cut lead byte reaches the conversion, which returns 1 and logs
  // it.
  QelUtf16String bad(QelUtf8String("\xC3", 1, false));
  EXPECT_EQ(bad.GetError(), 1);
  EXPECT_EQ(bad.GetSizeInBytes(), 0u);
  auto records = capture.Matching("Conversion of <");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("> returned 1"), std::string::npos);
}

TEST(QelLatin1String, ConversionsWithUtf8AndUtf16) {
  QelLatin1String e9("\xE9");
  QelUtf8String utf8(e9);
  EXPECT_EQ(Content(utf8), "\xC3\xA9");
  EXPECT_EQ(Content(QelLatin1String(utf8)), "\xE9");

  // Latin-1 to UTF-8 stops at NUL and replaces control bytes.
  EXPECT_EQ(Content(QelUtf8String(QelLatin1String("a\x01\xFF\0zz", 6))), "a?\xC3\xBF");
  // A leading NUL ends the string before anything is read.
  EXPECT_EQ(QelUtf8String(QelLatin1String("\0a", 2)).GetSizeInBytes(), 0u);

  uint16_t units[] = {0x0141, 'b', 0x0002, 0x00E9};
  // The control unit 0x0002 becomes '?', and U+00E9 stays the single byte E9.
  EXPECT_EQ(Content(QelLatin1String(QelUtf16String(units, 4))), "Ab?\xE9");

  QelUtf16String wide(QelLatin1String("x\x05\xE9"));
  // The control byte 0x05 also becomes '?' on the way to UTF-16.
  EXPECT_EQ(Units(wide), (std::vector<uint16_t>{'x', '?', 0x00E9}));

  // A lead byte with nothing after it ends the walk.
  EXPECT_EQ(Content(QelLatin1String(QelUtf8String("ab\xC3", 3, false))), "ab");
  // Sequences longer than two bytes are paired up, not recognised: E2 82
  // make one byte and the lone AC ends the walk.
  EXPECT_EQ(QelLatin1String(QelUtf8String("\xE2\x82\xAC")).GetSizeInBytes(), 1u);
}

TEST(QelFilePath, Append) {
  struct Case {
    const char* path;
    const char* component;
    const char* result;
  };
  // Append puts one slash between the parts and never merges slashes, so "a/" plus "b" gives a//b;
  // an empty path takes the component alone, and an empty component leaves the path as it was.
  const Case cases[] = {
      {"a", "b", "a/b"},   {"", "b", "b"},       {"/", "b", "//b"},
      {"a/", "b", "a//b"}, {"a", "/b", "a//b"},  {"a", "", "a"},
  };
  for (const Case& c : cases) {
    QelFilePath path(c.path);
    path.Append(QelUtf8String(c.component));
    EXPECT_EQ(Content(path), c.result) << c.path << " + " << c.component;
    EXPECT_EQ(path.GetError(), 0);
  }

  TraceCapture capture;
  ExpectedErrors expected("Invalid UTF-8 string <");
  // A path that failed validation stays empty with error -1 after appending, while an invalid
  // component leaves a valid path unchanged.
  QelFilePath invalid("\x80");
  invalid.Append(QelUtf8String("b"));
  EXPECT_EQ(invalid.GetError(), -1);
  EXPECT_EQ(invalid.GetSizeInBytes(), 0u);
  QelFilePath path("a");
  path.Append(QelUtf8String("\x80"));
  EXPECT_EQ(Content(path), "a");
}

TEST(QelPathUtils, SplitPath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  };
  // Splits at the last slash. With no slash the folder is "."; a name at the root gives an empty
  // folder; a trailing slash gives an empty file; and in a//b only the last slash is removed,
  // leaving a/.
  const Case cases[] = {
      {"a", ".", "a"},
      {"/x/y.mp3", "/x", "y.mp3"},
      {"/top", "", "top"},
      {"dir/", "dir", ""},
      {"a//b", "a/", "b"},
      {"/m\xC3\xBAsica/\xC3\xA9.flac", "/m\xC3\xBAsica", "\xC3\xA9.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QelFilePath folder("unchanged"), file("unchanged");
    ASSERT_TRUE(QelPathUtils::SplitPath(QelFilePath(c.path), &folder, &file));
    EXPECT_EQ(Content(folder), c.folder);
    EXPECT_EQ(Content(file), c.file);

    QelFilePath fileOnly("unchanged");
    ASSERT_TRUE(QelPathUtils::SplitPath(QelFilePath(c.path), nullptr, &fileOnly));
    EXPECT_EQ(Content(fileOnly), c.file);
  }

  QelFilePath folder("unchanged"), file("unchanged");
  // An empty path, or a call with no output at all, returns false, and the outputs keep what they
  // held.
  EXPECT_FALSE(QelPathUtils::SplitPath(QelFilePath(""), &folder, &file));
  EXPECT_FALSE(QelPathUtils::SplitPath(QelFilePath("a/b"), nullptr, nullptr));
  EXPECT_EQ(Content(folder), "unchanged");
  EXPECT_EQ(Content(file), "unchanged");
}

TEST(QelPathUtils, SplitPathValidatesEachPart) {
  TraceCapture capture;
  ExpectedErrors expected("Invalid UTF-8 string <ok");
  QelFilePath folder, file;
  // Validation is off for the whole path, so each part is checked on its own: the folder "ok\xC3"
  // fails with -1, while the file "b" is kept and the split still succeeds.
  ASSERT_TRUE(QelPathUtils::SplitPath(QelFilePath("ok\xC3/b", -1, false), &folder, &file));
  EXPECT_EQ(folder.GetError(), -1);
  EXPECT_EQ(folder.GetSizeInBytes(), 0u);
  EXPECT_EQ(Content(file), "b");
  EXPECT_EQ(capture.Count("Invalid UTF-8 string <ok"), 1u);
}

TEST(QelPathUtils, MakeSafeFilePathString) {
  struct Case {
    std::string in;
    int maxLength;
    std::string out;
  };
  // maxLength counts characters, not bytes: with 2, "ab\xC3\xA9" keeps ab, and "a" plus the
  // four-byte note keeps five bytes. Leading and trailing spaces go while inner runs stay; the
  // listed punctuation and tab become '_', while DEL is kept.
  const Case cases[] = {
      {"  My: Song.mp3  ", 100, "My_ Song_mp3"},
      {"ab\xC3\xA9", 2, "ab"},
      {"ab\xC3\xA9", 3, "ab\xC3\xA9"},
      {"a\xF0\x9F\x8E\xB5z", 2, "a\xF0\x9F\x8E\xB5"},
      {"\\/:*?\"<>|+,.;[]", 100, "_______________"},
      {"tab\there\x7f", 100, "tab_here\x7f"},
      {"   ", 100, ""},
      {"", 100, ""},
      {"abc", 0, ""},
      {"AC/DC - Back In Black", 9, "AC_DC - B"},
      {"x   y   ", 100, "x   y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starting from "previous" shows that the output is replaced, not appended to.
    QelUtf8String out("previous");
    QelPathUtils::MakeSafeFilePathString(QelUtf8String(c.in), c.maxLength, &out);
    EXPECT_EQ(out.GetError(), 0);
    EXPECT_EQ(Content(out), c.out);
  }

  TraceCapture capture;
  ExpectedErrors expected("Null output parameter.");
  // A null output logs one record.
  QelPathUtils::MakeSafeFilePathString(QelUtf8String("a"), 10, nullptr);
  EXPECT_EQ(capture.Count("Null output parameter."), 1u);
}

TEST(StringUtils, TokenizeSplitsAtEachSeparator) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"Rock", {"Rock"}},
      {"Rock|Live", {"Rock", "Live"}},
      {"|Rock|Live", {"Rock", "Live"}},
      {"Rock||Live", {"Rock", "", "Live"}},
      {"Rock|", {"Rock"}},
      {"||Rock", {"", "Rock"}},
      {"|", {}},
  };
  // Pieces are appended after whatever the vector already holds. One leading separator is skipped
  // and a trailing one adds nothing, but two in a row give an empty piece: "||Rock" yields "" and
  // then Rock, and "|" alone yields nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> pieces{"kept"};
    StringUtils::TokenizeString(pieces, c.text, '|');
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}
