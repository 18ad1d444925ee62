// Printing messages as text: layout in both modes, escapes, numbers,
// unknown fields by number, single values and a refusing stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/text_format.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "tests/textformat/text_test.pb.h"

namespace {

using korvane::wyreform::TextFormat;
using korvane::wyreform::UnknownFieldSet;
using textformat_test::TextRecord;

// Gives the layout tests one integer, one enum and one nested message.
TextRecord Example() {
  TextRecord record;
  record.set_a(1);
  record.set_b(TextRecord::FOO);
  record.mutable_sub()->set_c(2);
  return record;
}

// The single-line printer leaves a space after every field, including the last. ShortDebugString
// trims that trailing space, as the next tests show.
std::string Single(const TextRecord& record) {
  TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  EXPECT_TRUE(printer.PrintToString(record, &text));
  return text;
}

TEST(TextPrinterTest, NestingInBothModes) {
  TextRecord record = Example();
  // Multi-line mode indents nested fields by two spaces per level.
  EXPECT_EQ(record.DebugString(), "a: 1\nb: FOO\nsub {\n  c: 2\n}\n");
  EXPECT_EQ(Single(record), "a: 1 b: FOO sub { c: 2 } ");
  EXPECT_EQ(record.ShortDebugString(), "a: 1 b: FOO sub { c: 2 }");

  record.mutable_sub()->mutable_inner()->set_c(3);
  record.add_rsub()->set_c(4);
  EXPECT_EQ(record.DebugString(),
            "a: 1\nb: FOO\nsub {\n  c: 2\n  inner {\n    c: 3\n  }\n}\nrsub {\n  c: 4\n}\n");

  // An initial indent level of 1 adds two spaces before every line. In single-line mode it adds
  // them only once, at the start.
  TextFormat::Printer indented;
  indented.SetInitialIndentLevel(1);
  std::string text;
  EXPECT_TRUE(indented.PrintToString(Example(), &text));
  EXPECT_EQ(text, "  a: 1\n  b: FOO\n  sub {\n    c: 2\n  }\n");
  indented.SetSingleLineMode(true);
  // The same printer is reused: PrintToString replaces the string's contents instead of appending
  // to them.
  EXPECT_TRUE(indented.PrintToString(Example(), &text));
  EXPECT_EQ(text, "  a: 1 b: FOO sub { c: 2 } ");
}

TEST(TextPrinterTest, EmptyMessagePrintsNothing) {
  TextRecord record;
  EXPECT_EQ(record.DebugString(), "");
  EXPECT_EQ(record.ShortDebugString(), "");
  std::string target = "old";
  korvane::wyreform::io::StringOutputStream stream(&target);
  EXPECT_TRUE(TextFormat::Print(record, &stream));
}

// Fields explicitly set to zero or empty still print because they are present. Repeated fields
// print one line per element, with fields in declaration order.
TEST(TextPrinterTest, PresenceDecidesAndRepeatedFields) {
  TextRecord record;
  record.set_a(0);
  record.set_s("");
  record.add_r(1);
  record.add_r(2);
  record.add_r(3);
  record.add_rk(TextRecord::BAR);
  record.add_rk(TextRecord::NEGATIVE);
  record.add_rs("x");
  record.add_rs("y");
  EXPECT_EQ(record.DebugString(),
            "a: 0\ns: \"\"\nr: 1\nr: 2\nr: 3\nrs: \"x\"\nrs: \"y\"\nrk: BAR\nrk: NEGATIVE\n");

  // Short repeated form gathers numbers and enum names into brackets, while repeated strings still
  // print one per line.
  TextFormat::Printer short_lists;
  short_lists.SetUseShortRepeatedPrimitives(true);
  std::string text;
  EXPECT_TRUE(short_lists.PrintToString(record, &text));
  EXPECT_EQ(text, "a: 0\ns: \"\"\nr: [1, 2, 3]\nrs: \"x\"\nrs: \"y\"\nrk: [BAR, NEGATIVE]\n");
  short_lists.SetSingleLineMode(true);
  EXPECT_TRUE(short_lists.PrintToString(record, &text));
  EXPECT_EQ(text, "a: 0 s: \"\" r: [1, 2, 3] rs: \"x\" rs: \"y\" rk: [BAR, NEGATIVE] ");
}

// Quote, apostrophe, backslash, tab, newline and carriage return print as backslash escapes. Other
// control bytes and bytes from 0x80 up print as three-digit octal: é, bytes 0xC3 0xA9, becomes
// \303\251. Doubles print as the listed texts, so 0.1 stays short while 1.0/3 prints 17
// significant digits.
TEST(TextPrinterTest, ValuesOfEveryKind) {
  struct {
    void (*set)(TextRecord*);
    const char* text;
  } cases[] = {
      {[](TextRecord* r) { r->set_s("ab"); }, "s: \"ab\"\n"},
      {[](TextRecord* r) { r->set_s("\"'\\\t\n\r\x01"); }, "s: \"\\\"\\'\\\\\\t\\n\\r\\001\"\n"},
      {[](TextRecord* r) { r->set_s("\xc3\xa9"); }, "s: \"\\303\\251\"\n"},
      {[](TextRecord* r) { r->set_raw(std::string("\0\xff", 2)); }, "raw: \"\\000\\377\"\n"},
      {[](TextRecord* r) { r->set_a(-2147483647 - 1); }, "a: -2147483648\n"},
      {[](TextRecord* r) { r->set_i64(-9223372036854775807LL - 1); }, "i64: -9223372036854775808\n"},
      {[](TextRecord* r) { r->set_u32(4294967295u); }, "u32: 4294967295\n"},
      {[](TextRecord* r) { r->set_u64(18446744073709551615ULL); }, "u64: 18446744073709551615\n"},
      {[](TextRecord* r) { r->set_d(0.1); }, "d: 0.1\n"},
      {[](TextRecord* r) { r->set_d(1.0 / 3); }, "d: 0.33333333333333331\n"},
      {[](TextRecord* r) { r->set_d(1e20); }, "d: 1e+20\n"},
      {[](TextRecord* r) { r->set_d(-2.5); }, "d: -2.5\n"},
      {[](TextRecord* r) { r->set_d(std::numeric_limits<double>::infinity()); }, "d: inf\n"},
      {[](TextRecord* r) { r->set_d(-std::numeric_limits<double>::infinity()); }, "d: -inf\n"},
      {[](TextRecord* r) { r->set_d(std::numeric_limits<double>::quiet_NaN()); }, "d: nan\n"},
      {[](TextRecord* r) { r->set_flag(true); }, "flag: true\n"},
      {[](TextRecord* r) { r->set_flag(false); }, "flag: false\n"},
      {[](TextRecord* r) { r->set_b(TextRecord::NEGATIVE); }, "b: NEGATIVE\n"},
  };
  for (const auto& c : cases) {
    TextRecord record;
    c.set(&record);
    EXPECT_EQ(record.DebugString(), c.text);
  }

  // The UTF-8 form keeps valid multi-byte characters as they are but still escapes the newline.
  TextRecord utf8;
  utf8.set_s("caf\xc3\xa9\n");
  EXPECT_EQ(utf8.Utf8DebugString(), "s: \"caf\xc3\xa9\\n\"\n");
}

TEST(TextPrinterTest, EnumNumberWithoutAValuePrintsTheNumber) {
  TextRecord record;
  const korvane::wyreform::FieldDescriptor* b = TextRecord::descriptor()->FindFieldByName("b");
  // 99 is not one of the enum's values. Set through reflection, it prints as the bare number.
  record.GetReflection()->SetEnumValue(&record, b, 99);
  EXPECT_EQ(record.DebugString(), "b: 99\n");
}

// Unknown fields print by number after the known ones, in the order they were added. A varint
// prints as unsigned, so -1 becomes 18446744073709551615. Fixed32 prints as 8 hex digits and
// fixed64 as 16. A length-delimited value prints either as a nested block, as field 7 does, or as
// an escaped string, as fields 8 and 9 do.
TEST(TextPrinterTest, UnknownFieldsByNumber) {
  TextRecord record;
  UnknownFieldSet* unknown = record.GetReflection()->MutableUnknownFields(&record);
  unknown->AddVarint(5, static_cast<korvane::wyreform::uint64>(-1));
  unknown->AddFixed32(3, 1);
  unknown->AddFixed64(4, 255);
  unknown->AddLengthDelimited(7, "\x08\x96\x01");
  unknown->AddLengthDelimited(8, "");
  unknown->AddLengthDelimited(9, "abc");
  unknown->AddGroup(10)->AddVarint(1, 2);
  record.set_a(1);
  EXPECT_EQ(record.DebugString(),
            "a: 1\n"
            "5: 18446744073709551615\n"
            "3: 0x00000001\n"
            "4: 0x00000000000000ff\n"
            "7 {\n  1: 150\n}\n"
            "8: \"\"\n"
            "9: \"abc\"\n"
            "10 {\n  1: 2\n}\n");
  EXPECT_EQ(record.ShortDebugString(),
            "a: 1 5: 18446744073709551615 3: 0x00000001 4: 0x00000000000000ff 7 { 1: 150 } 8: \"\" 9: \"abc\" "
            "10 { 1: 2 }");

  // Unknown fields stay fully escaped even in the UTF-8 form.
  UnknownFieldSet alone;
  alone.AddLengthDelimited(2, "\xc3\xa9");
  std::string text;
  EXPECT_TRUE(TextFormat::PrintUnknownFieldsToString(alone, &text));
  EXPECT_EQ(text, "2: \"\\303\\251\"\n");

  // A submessage's unknown fields print inside its own block, after its known fields.
  TextRecord nested;
  nested.mutable_sub()->GetReflection()->MutableUnknownFields(nested.mutable_sub())->AddVarint(9, 1);
  nested.mutable_sub()->set_c(1);
  EXPECT_EQ(nested.DebugString(), "sub {\n  c: 1\n  9: 1\n}\n");
}

// Index -1 selects a singular field's value, and an element index selects one element of a
// repeated field. The output string is replaced, not appended to. A message value prints its
// fields without the surrounding braces.
TEST(TextPrinterTest, SingleFieldValues) {
  TextRecord record = Example();
  record.set_s("a\"b");
  record.add_r(7);
  record.add_r(8);
  const korvane::wyreform::Descriptor* type = TextRecord::descriptor();
  std::string text = "replaced";
  TextFormat::PrintFieldValueToString(record, type->FindFieldByName("s"), -1, &text);
  EXPECT_EQ(text, "\"a\\\"b\"");
  TextFormat::PrintFieldValueToString(record, type->FindFieldByName("b"), -1, &text);
  EXPECT_EQ(text, "FOO");
  TextFormat::PrintFieldValueToString(record, type->FindFieldByName("r"), 1, &text);
  EXPECT_EQ(text, "8");
  TextFormat::PrintFieldValueToString(record, type->FindFieldByName("sub"), -1, &text);
  EXPECT_EQ(text, "c: 2\n");
  // Using an element index on a non-repeated field, or giving a null output, stops the process
  // with the quoted message.
  EXPECT_DEATH(TextFormat::PrintFieldValueToString(record, type->FindFieldByName("a"), 0, &text),
               "Index must be -1 for non-repeated fields");
  EXPECT_DEATH(TextFormat::PrintToString(record, nullptr), "output specified is NULL");
}

// Hands out one buffer of four bytes, then refuses.
class OneBufferStream : public korvane::wyreform::io::ZeroCopyOutputStream {
 public:
  // The first call hands out the four-byte array. Every later call refuses, which ends the
  // printer's output.
  bool Next(void** data, int* size) override {
    if (given_) return false;
    given_ = true;
    *data = bytes;
    *size = 4;
    return true;
  }
  // Only adds up the count, so a test can see whether the printer returned part of its buffer.
  void BackUp(int count) override { backed_up += count; }
  // Bytes handed out minus bytes returned, or zero before the first buffer is given.
  korvane::wyreform::int64 ByteCount() const override { return given_ ? 4 - backed_up : 0; }

  char bytes[4] = {0, 0, 0, 0};
  int backed_up = 0;

 private:
  bool given_ = false;
};

// "a: 1" exactly fills the buffer, so nothing is backed up. The printer's next request is refused,
// so Print fails with that much written.
TEST(TextPrinterTest, RefusedBufferFailsAndKeepsWhatFitted) {
  OneBufferStream stream;
  EXPECT_FALSE(TextFormat::Print(Example(), &stream));
  EXPECT_EQ(std::string(stream.bytes, 4), "a: 1");
  EXPECT_EQ(stream.backed_up, 0);

  OneBufferStream roomy;
  TextRecord small;
  small.set_a(5);
  // Even a one-field message fails, because its text needs one byte more than the single buffer
  // holds.
  EXPECT_FALSE(TextFormat::Print(small, &roomy)) << "\"a: 5\\n\" needs five bytes";

}

}  // namespace
