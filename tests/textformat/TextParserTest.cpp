// Reading the text format into messages: every value kind, the overrides
// file, the error texts at their positions, Parse against Merge.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/io/tokenizer.h"
#include "korvane/wyreform/io/zero_copy_stream_impl.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/text_format.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/WyreformLogCapture.h"
#include "tests/textformat/text_test.pb.h"

namespace {

using korvane::wyreform::TextFormat;
using korvane::wyreform::io::ErrorCollector;
using textformat_test::Needy;
using textformat_test::TextRecord;
using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

// Appends every error and warning as "line:column: message\n", so a test can compare the whole
// sequence at once. The expectations below show these positions are zero-based: in "a: 2147483648"
// the number is reported at 0:3.
class RecordingCollector : public ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    errors += std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n";
  }
  void AddWarning(int line, int column, const std::string& message) override {
    warnings += std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n";
  }
  std::string errors;
  std::string warnings;
};

struct Outcome {
  bool ok;
  std::string errors;
};

// Errors go to the collector instead of the log. Warnings are collected but not returned.
Outcome ParseWithCollector(const std::string& text, TextRecord* record) {
  RecordingCollector collector;
  TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  bool ok = parser.ParseFromString(text, record);
  return {ok, collector.errors};
}

// Parse empties the collection first, so the "stale" entry is gone and only the file's two values
// remain.
TEST(TextParserTest, OverrideCollectionFromAFile) {
  const char* root = std::getenv("BRELLOW_SOURCE_DIR");
  const std::string path = std::string(root != nullptr ? root : ".") + "/tests/textformat/OverrideConfig.pbascii";
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  // With a 16-byte buffer, tokens span buffer boundaries. SetCloseOnDelete hands the descriptor to
  // the stream, which closes it when it is destroyed.
  korvane::wyreform::io::FileInputStream stream(fd, 16);
  stream.SetCloseOnDelete(true);
  OverrideConfigValueCollection collection;
  collection.add_value()->set_key("stale");
  ASSERT_TRUE(TextFormat::Parse(&stream, &collection));
  ASSERT_EQ(collection.value_size(), 2);
  EXPECT_EQ(collection.value(0).key(), "upload.max_rate");
  EXPECT_EQ(collection.value(0).value(), "1024");
  EXPECT_EQ(collection.value(0).priority(), OverrideConfigValue::HIGH_PRIORITY);
  EXPECT_EQ(collection.value(1).key(), "lang");
  EXPECT_EQ(collection.value(1).value(), "en");
  EXPECT_EQ(collection.value(1).priority(), OverrideConfigValue::LOWEST_PRIORITY);
}

TEST(TextParserTest, OverrideErrorsAreLoggedWithTypeAndPosition) {
  struct {
    const char* text;
    const char* log;
    int kept;
  } cases[] = {
      {"value { key: \"a\" priority: 400 }",
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 1:28: Expected "
       "identifier.\n",
       1},
      {"value { key: \"a\" }\nvalue { priority: HIGHEST }",
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 2:27: Unknown "
       "enumeration value of \"HIGHEST\" for field \"priority\".\n",
       2},
      {"value { key: \"a\"\n  key: \"b\" }",
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 2:6: Non-repeated "
       "field \"key\" is specified multiple times.\n",
       1},
      {"value { key: \"a\" }\nvalue { key: \"b\"",
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 2:17: Expected "
       "identifier.\n",
       2},
      {"value { key: 08 }",
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 1:15: Numbers "
       "starting with leading zero must be in octal.\n"
       "2 Error parsing text-format wireless_pellis_zephrin.OverrideConfigValueCollection: 1:14: Expected "
       "string.\n",
       1},
  };
  ExpectedErrors expected("Error parsing text-format");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WyreformLogCapture log;
    OverrideConfigValueCollection collection;
    EXPECT_FALSE(TextFormat::ParseFromString(c.text, &collection));
    EXPECT_EQ(WyreformLogCapture::Text(), c.log);
    // What was read before the error stays for the caller to judge.
    EXPECT_EQ(collection.value_size(), c.kept);
  }
}

// Each accepted text sets one field, and got is built from the set field. The later checks
// overwrite earlier ones, so each case must set only one. Hex and octal integers, a space after
// the minus sign, a float suffix ("2f"), hex for a double, case-insensitive infinity and nan, enum
// names, adjacent string concatenation and octal or hex escapes are all accepted.
TEST(TextParserTest, ScalarValues) {
  struct {
    const char* text;
    const char* printed_check;
  } accepted[] = {
      {"a: 2147483647", "a=2147483647"},
      {"a: -2147483648", "a=-2147483648"},
      {"a: 0x10", "a=16"},
      {"a: 017", "a=15"},
      {"a: - 5", "a=-5"},
      {"i64: -9223372036854775808", "i64=-9223372036854775808"},
      {"u32: 4294967295", "u32=4294967295"},
      {"u64: 18446744073709551615", "u64=18446744073709551615"},
      {"d: 1", "d=1"},
      {"d: 1.5", "d=1.5"},
      {"d: 1e3", "d=1000"},
      {"d: .5", "d=0.5"},
      {"d: 2f", "d=2"},
      {"d: 0x10", "d=16"},
      {"d: -inf", "d=-inf"},
      {"d: Infinity", "d=inf"},
      {"d: NAN", "d=nan"},
      {"flag: true", "flag=1"},
      {"flag: false", "flag=0"},
      {"b: BAR", "b=2"},
      {"b: NEGATIVE", "b=-3"},
      {"s: \"ab\" 'cd'", "s=abcd"},
      {"s: 'it\\'s'", "s=it's"},
      {"raw: \"\\000\\xff\"", "raw=2 bytes"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    TextRecord record;
    Outcome outcome = ParseWithCollector(c.text, &record);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.errors, "");
    std::string got;
    if (record.has_a()) got = "a=" + std::to_string(record.a());
    if (record.has_i64()) got = "i64=" + std::to_string(record.i64());
    if (record.has_u32()) got = "u32=" + std::to_string(record.u32());
    if (record.has_u64()) got = "u64=" + std::to_string(record.u64());
    if (record.has_d()) {
      double d = record.d();
      // Infinities and NaN are labelled by hand. Finite values are then reprinted with %g because
      // std::to_string prints fixed decimals: 1.5 gives "1.500000" there but "1.5" with %g, and
      // 1e3 gives "1000".
      got = std::isnan(d) ? "d=nan" : std::isinf(d) ? (d < 0 ? "d=-inf" : "d=inf") : "d=" + std::to_string(d);
      if (!std::isnan(d) && !std::isinf(d)) {
        char buffer[32];
        snprintf(buffer, sizeof(buffer), "d=%g", d);
        got = buffer;
      }
    }
    if (record.has_flag()) got = "flag=" + std::to_string(record.flag());
    if (record.has_b()) got = "b=" + std::to_string(record.b());
    if (record.has_s()) got = "s=" + record.s();
    if (record.has_raw()) got = "raw=" + std::to_string(record.raw().size()) + " bytes";
    EXPECT_EQ(got, c.printed_check);
  }
}

// A minus sign before nan still sets the sign bit, even though NaN compares unequal to everything.
TEST(TextParserTest, NegatedNanKeepsItsSign) {
  TextRecord record;
  ASSERT_TRUE(TextFormat::ParseFromString("d: -nan", &record));
  EXPECT_TRUE(std::isnan(record.d()));
  EXPECT_TRUE(std::signbit(record.d()));
}

// Each error is placed at a zero-based token. "a: -2147483649" reports column 4, the digits and
// not the minus sign. A bad enum or boolean is reported at the next token: in "b: BAZ a: 1" that
// is the "a" at column 7, and in "flag: True" it is the end of input at column 10. Input that ends
// inside a message is reported at the line and column where it ends, here 2:0.
TEST(TextParserTest, ErrorsAtTheirTokens) {
  struct {
    const char* text;
    const char* errors;
  } cases[] = {
      {"a: 2147483648", "0:3: Integer out of range.\n"},
      {"a: -2147483649", "0:4: Integer out of range.\n"},
      {"a: 1.0", "0:3: Expected integer.\n"},
      {"u32: -1", "0:5: Expected integer.\n"},
      {"d: 18446744073709551616", "0:3: Integer out of range.\n"},
      {"d: big", "0:3: Expected double.\n"},
      {"d: \"1\"", "0:3: Expected double.\n"},
      {"flag: True", "0:10: Invalid value for boolean field \"flag\". Value: \"True\".\n"},
      {"flag: 1", "0:6: Expected identifier.\n"},
      {"flag: \"true\"", "0:6: Expected identifier.\n"},
      {"b: 2", "0:3: Expected identifier.\n"},
      {"b: BAZ a: 1", "0:7: Unknown enumeration value of \"BAZ\" for field \"b\".\n"},
      {"s: 5", "0:3: Expected string.\n"},
      {"a 1", "0:2: Expected \":\", found \"1\".\n"},
      {"sub 1", "0:4: Expected \"{\", found \"1\".\n"},
      {"sub { >", "0:6: Expected \"}\", found \">\".\n"},
      {"sub < }", "0:6: Expected \">\", found \"}\".\n"},
      {"a: 1, flag: true", "0:4: Expected identifier.\n"},
      {"A: 1", "0:1: Message type \"textformat_test.TextRecord\" has no field named \"A\".\n"},
      {"nope { }", "0:5: Message type \"textformat_test.TextRecord\" has no field named \"nope\".\n"},
      {"[a.b]: 1", "0:5: Extension \"a.b\" is not defined or is not an extension of \"textformat_test.TextRecord\".\n"},
      {"[a.]: 1", "0:3: Expected identifier.\n"},
      {"a: 1 a: 2", "0:6: Non-repeated field \"a\" is specified multiple times.\n"},
      {"sub { } sub { }", "0:12: Non-repeated field \"sub\" is specified multiple times.\n"},
      {"sub {\n  c: 1\n", "2:0: Expected identifier.\n"},
      // A tokenizer error fails the parse even when the rest reads well.
      {"r: 08 a: 1", "0:4: Numbers starting with leading zero must be in octal.\n0:3: Integer out of range.\n"},
      {"a: 1 \x01 flag: true", "0:5: Invalid control characters encountered in text.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextRecord record;
    Outcome outcome = ParseWithCollector(c.text, &record);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, c.errors);
  }
}

// Parse stops at the repeated singular field and keeps the first value. Merge lets the last value
// win and leaves s, which it never mentions, in place. The second sub block merges into the first,
// so c from one and inner from the other both survive.
TEST(TextParserTest, ParseKeepsValuesBeforeTheErrorAndMergeOverwrites) {
  TextRecord record;
  EXPECT_FALSE(ParseWithCollector("a: 1 a: 2", &record).ok);
  EXPECT_EQ(record.a(), 1);

  TextRecord merged;
  merged.set_s("kept");
  EXPECT_TRUE(TextFormat::MergeFromString("a: 1 a: 2 sub { c: 1 } sub { inner { c: 3 } }", &merged));
  EXPECT_EQ(merged.a(), 2);
  EXPECT_EQ(merged.s(), "kept");
  EXPECT_EQ(merged.sub().c(), 1);
  EXPECT_EQ(merged.sub().inner().c(), 3);
}

// Braces and angle brackets both delimit a message, and a colon before one is optional. "rsub: {
// }" still adds an element, one with no fields set. Repeated values accumulate in order even
// across lines.
TEST(TextParserTest, NestingRepeatedFieldsAndSeparators) {
  TextRecord record;
  const std::string text =
      "r: 1 r: 2\n r: 3 rs: \"x\" rs: \"y\"\n"
      "rsub { c: 1 } rsub: < c: 2 > rsub: { }\n"
      "rk: FOO rk: BAR\n"
      "sub: { inner < inner { c: 7 } > }";
  Outcome outcome = ParseWithCollector(text, &record);
  ASSERT_TRUE(outcome.ok) << outcome.errors;
  ASSERT_EQ(record.r_size(), 3);
  EXPECT_EQ(record.r(2), 3);
  ASSERT_EQ(record.rs_size(), 2);
  EXPECT_EQ(record.rs(1), "y");
  ASSERT_EQ(record.rsub_size(), 3);
  EXPECT_EQ(record.rsub(1).c(), 2);
  EXPECT_FALSE(record.rsub(2).has_c());
  ASSERT_EQ(record.rk_size(), 2);
  EXPECT_EQ(record.rk(1), TextRecord::BAR);
  EXPECT_EQ(record.sub().inner().inner().c(), 7);
}

// Only a comment and blank lines count as an empty message and parse successfully, and Parse
// clears the field set beforehand.
TEST(TextParserTest, EmptyInputAndRequiredFields) {
  TextRecord record;
  record.set_a(5);
  EXPECT_TRUE(TextFormat::ParseFromString("  # only a comment\n\n", &record));
  EXPECT_FALSE(record.has_a()) << "Parse clears first";

  {
    ExpectedErrors expected("Message missing required fields");
    WyreformLogCapture log;
    Needy needy;
    EXPECT_FALSE(TextFormat::ParseFromString("child { }", &needy));
    // Missing required fields are named with dotted paths into submessages, the outer field first.
    EXPECT_EQ(WyreformLogCapture::Text(),
              "2 Error parsing text-format textformat_test.Needy: Message missing required fields: id, child.id\n");
  }
  RecordingCollector collector;
  TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  Needy needy;
  EXPECT_FALSE(parser.ParseFromString("", &needy));
  // A missing required field belongs to no token, so the collector gets line -1, column 0.
  EXPECT_EQ(collector.errors, "-1:0: Message missing required fields: id\n");
  // The same parser is reused. The earlier failed parse leaves no trace, because Parse clears
  // needy first.
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString("child { }", &needy));
}

// A deprecated field is accepted and keeps its value, with a warning. The logged one-based
// position 2:1 is the token after the value, the "a" on the second line.
TEST(TextParserTest, DeprecatedFieldWarnsAndKeepsItsValue) {
  WyreformLogCapture log;
  TextRecord record;
  EXPECT_TRUE(TextFormat::ParseFromString("old: 3\na: 1", &record));
  EXPECT_EQ(record.old(), 3);
  EXPECT_EQ(WyreformLogCapture::Text(),
            "1 Warning parsing text-format textformat_test.TextRecord: 2:1: text format contains deprecated "
            "field \"old\"\n");
}

// 100000 unclosed "self {" would go far deeper than the parser allows. It stops at 100 levels with
// an error instead of recursing on. Only that error's presence is checked, not the full error
// text.
TEST(TextParserTest, DeepNestingIsRefusedNotOverflowed) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "self {";
  RecordingCollector collector;
  TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  TextRecord record;
  EXPECT_FALSE(parser.ParseFromString(text, &record));
  EXPECT_NE(collector.errors.find("Message nesting is deeper than 100 levels."), std::string::npos);
}

// Parses one value for the given field. Message values come in braces, and a repeated field gets
// the value added as a new element. Any token left after the value, as in "1 2", fails the parse.
TEST(TextParserTest, SingleFieldValue) {
  const korvane::wyreform::Descriptor* type = TextRecord::descriptor();
  TextRecord record;
  EXPECT_TRUE(TextFormat::ParseFieldValueFromString("-12", type->FindFieldByName("a"), &record));
  EXPECT_EQ(record.a(), -12);
  EXPECT_TRUE(TextFormat::ParseFieldValueFromString("{ c: 4 }", type->FindFieldByName("sub"), &record));
  EXPECT_EQ(record.sub().c(), 4);
  EXPECT_TRUE(TextFormat::ParseFieldValueFromString("5", type->FindFieldByName("r"), &record));
  EXPECT_EQ(record.r(0), 5);
  EXPECT_FALSE(TextFormat::ParseFieldValueFromString("1 2", type->FindFieldByName("a"), &record));
}

}  // namespace
