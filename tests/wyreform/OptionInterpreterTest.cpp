// Uninterpreted options resolved against the option messages and their
// extensions, stored in wire form, and refused with their texts.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "tests/wyreform/DescriptorTestUtil.h"

using namespace korvane::wyreform;
using namespace descriptor_test;

namespace {

// Shorthand for the label that almost every field and extension below uses.
const FieldDescriptor::Label kOptional = FieldDescriptor::LABEL_OPTIONAL;

// Writes 7 bits at a time, lowest first, and sets the high bit on every byte except the last; the
// char cast keeps the low eight bits. For example, 300 gives 0xAC (300 | 0x80, truncated) and then
// 2.
std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string Tag(int number, int wire_type) {
  // For example, Tag(50001, 0) is 400008, which is between 16384 and 2097151 and so takes three
  // varint bytes.
  return Varint((static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(wire_type));
}

// Copies the value's in-memory bytes as they are; these serve as the expected fixed32 and fixed64
// payloads for float and double.
std::string Fixed32(uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
std::string Fixed64(uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); }

// One uninterpreted option; a name part in parentheses is an extension.
struct Option {
  std::vector<std::string> name;
  // Kind selects which value member counts; text serves both IDENTIFIER and STRING.
  enum Kind { IDENTIFIER, POSITIVE, NEGATIVE, DOUBLE, STRING } kind;
  std::string text;
  uint64_t positive = 0;
  int64_t negative = 0;
  double number = 0;
};

Option Identifier(std::vector<std::string> name, const std::string& value) {
  // Aggregate initialisation fills name, kind and text in order; the numeric members keep their
  // defaults of zero.
  Option o{std::move(name), Option::IDENTIFIER, value};
  return o;
}
Option Positive(std::vector<std::string> name, uint64_t value) {
  Option o{std::move(name), Option::POSITIVE, ""};
  o.positive = value;
  return o;
}
Option Negative(std::vector<std::string> name, int64_t value) {
  Option o{std::move(name), Option::NEGATIVE, ""};
  o.negative = value;
  return o;
}
Option Double(std::vector<std::string> name, double value) {
  Option o{std::move(name), Option::DOUBLE, ""};
  o.number = value;
  return o;
}
Option String(std::vector<std::string> name, const std::string& value) {
  Option o{std::move(name), Option::STRING, value};
  return o;
}

template <typename Options>
void AddOption(Options* options, const Option& option) {
  UninterpretedOption* uninterpreted = options->add_uninterpreted_option();
  for (const std::string& part : option.name) {
    UninterpretedOption_NamePart* name = uninterpreted->add_name();
    bool is_extension = part.front() == '(';
    name->set_name_part(is_extension ? part.substr(1, part.size() - 2) : part);
    name->set_is_extension(is_extension);
  }
  // Exactly one value field is set on each uninterpreted option, chosen by kind.
  switch (option.kind) {
    case Option::IDENTIFIER:
      uninterpreted->set_identifier_value(option.text);
      break;
    case Option::POSITIVE:
      uninterpreted->set_positive_int_value(option.positive);
      break;
    case Option::NEGATIVE:
      uninterpreted->set_negative_int_value(option.negative);
      break;
    case Option::DOUBLE:
      uninterpreted->set_double_value(option.number);
      break;
    case Option::STRING:
      uninterpreted->set_string_value(option.text);
      break;
  }
}

// A pool holding the runtime's schema and "ext.proto", which declares option
// extensions of every kind in package opt.
class OptionFixture : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh pool with the base files, so that a file that built can be built
  // again with other options.
  void Reset() {
    // The new pool has no fallback, so the runtime's own schema is copied from the compiled-in
    // descriptor and built first; ext.proto can then extend .korvane.wyreform.FileOptions and
    // MessageOptions.
    pool_.reset(new DescriptorPool);
    FileDescriptorProto schema;
    FileDescriptorProto::descriptor()->file()->CopyTo(&schema);
    // ASSERT inside a helper returns only from Reset, so the calling test keeps running after a
    // failure here.
    ASSERT_NE(nullptr, pool_->BuildFile(schema));

    FileDescriptorProto ext = MakeFile("ext.proto", "opt");
    ext.add_dependency("korvane/wyreform/descriptor.proto");
    EnumDescriptorProto* level = AddEnum(&ext, "Level");
    AddEnumValue(level, "LOW", 0);
    AddEnumValue(level, "HIGH", 1);
    // OTHER_VALUE lives in a sibling enum of Level, which makes the enum error add its
    // sibling-type hint.
    AddEnumValue(AddEnum(&ext, "Other"), "OTHER_VALUE", 5);
    DescriptorProto* sub = AddMessage(&ext, "Sub");
    AddField(sub, "x", 1, kOptional, FieldDescriptor::TYPE_INT32);
    AddField(sub, "y", 2, kOptional, FieldDescriptor::TYPE_INT32);
    AddExtensionRange(sub, 100, 200);
    // sub_ext extends Sub, not FileOptions, so naming it as a file option must be refused.
    AddNestedExtension(sub, ".opt.Sub", "sub_ext", 100, kOptional, FieldDescriptor::TYPE_INT32);

    const std::string file_options = ".korvane.wyreform.FileOptions";
    // Each file-option extension has its own number, 50001 to 50011; m_opt below can reuse 50001
    // because it extends a different message.
    AddExtension(&ext, file_options, "i32", 50001, kOptional, FieldDescriptor::TYPE_INT32);
    AddExtension(&ext, file_options, "u32", 50002, kOptional, FieldDescriptor::TYPE_UINT32);
    AddExtension(&ext, file_options, "f", 50003, kOptional, FieldDescriptor::TYPE_FLOAT);
    AddExtension(&ext, file_options, "b", 50004, kOptional, FieldDescriptor::TYPE_BOOL);
    AddExtension(&ext, file_options, "e", 50005, kOptional, FieldDescriptor::TYPE_ENUM)
        ->set_type_name(".opt.Level");
    AddExtension(&ext, file_options, "sub", 50006, kOptional, FieldDescriptor::TYPE_MESSAGE)
        ->set_type_name(".opt.Sub");
    AddExtension(&ext, file_options, "s", 50007, kOptional, FieldDescriptor::TYPE_STRING);
    AddExtension(&ext, file_options, "si", 50008, kOptional, FieldDescriptor::TYPE_SINT32);
    AddExtension(&ext, file_options, "i64", 50009, kOptional, FieldDescriptor::TYPE_INT64);
    AddExtension(&ext, file_options, "d", 50010, kOptional, FieldDescriptor::TYPE_DOUBLE);
    // rep is repeated only so that the refusal of repeated options can be tested.
    AddExtension(&ext, file_options, "rep", 50011, FieldDescriptor::LABEL_REPEATED,
                 FieldDescriptor::TYPE_INT32);
    AddExtension(&ext, ".korvane.wyreform.MessageOptions", "m_opt", 50001, kOptional,
                 FieldDescriptor::TYPE_UINT64);
    ASSERT_NE(nullptr, pool_->BuildFile(ext));
  }

  // Builds use.proto (package opt, importing ext.proto) with the options on
  // the file; returns the built file or null, errors in errors_.
  const FileDescriptor* BuildWithFileOptions(const std::vector<Option>& options) {
    FileDescriptorProto use = MakeFile("use.proto", "opt");
    use.add_dependency("ext.proto");
    for (const Option& option : options) AddOption(use.mutable_options(), option);
    // Cleared before each build so that errors_.text holds only this build's lines; the result is
    // null when the build is refused.
    errors_.text.clear();
    return pool_->BuildFileCollectingErrors(use, &errors_);
  }

  // Replaced by every Reset, which also discards every file built into the old pool.
  std::unique_ptr<DescriptorPool> pool_;
  ErrorLines errors_;
};

struct StoredCase {
  const char* title;
  std::vector<Option> options;
  std::string stored;  // the options message's bytes after interpretation
};

TEST_F(OptionFixture, ValuesAreStoredInWireFormUnderTheOptionsNumber) {
  const float three = 3.0f;
  uint32_t three_bits;
  // Bit patterns of 3.0f and -2.0, so the expected fixed32 and fixed64 bytes can be built from
  // them.
  std::memcpy(&three_bits, &three, 4);
  const double minus_two = -2.0;
  uint64_t minus_two_bits;
  std::memcpy(&minus_two_bits, &minus_two, 8);

  // int32 -2147483648 is written sign-extended to 64 bits, so it takes ten varint bytes. sint32 -1
  // zigzags to (-1 << 1) ^ (-1 >> 31) = -2 ^ -1 = 1. The two (sub) options do not merge into one
  // record: each writes its own 50006 record of two bytes, a one-byte tag and a one-byte value.
  const std::vector<StoredCase> cases = {
      {"int32 at its lower limit as a ten-byte varint", {Negative({"(i32)"}, -2147483648LL)},
       Tag(50001, 0) + Varint(0xFFFFFFFF80000000ULL)},
      {"sint32 zigzag", {Negative({"(si)"}, -1)}, Tag(50008, 0) + Varint(1)},
      {"int64 negative", {Negative({"(i64)"}, -1)}, Tag(50009, 0) + Varint(~0ULL)},
      {"uint32 at its upper limit", {Positive({"(u32)"}, 4294967295ULL)},
       Tag(50002, 0) + Varint(4294967295ULL)},
      {"float from an integer", {Positive({"(f)"}, 3)}, Tag(50003, 5) + Fixed32(three_bits)},
      {"double from a negative integer", {Negative({"(d)"}, -2)},
       Tag(50010, 1) + Fixed64(minus_two_bits)},
      {"float narrowed from a double", {Double({"(f)"}, 3.0)}, Tag(50003, 5) + Fixed32(three_bits)},
      {"bool", {Identifier({"(b)"}, "true")}, Tag(50004, 0) + Varint(1)},
      {"enum by value name", {Identifier({"(e)"}, "HIGH")}, Tag(50005, 0) + Varint(1)},
      {"string", {String({"(s)"}, std::string("a\0b", 3))}, Tag(50007, 2) + Varint(3) + std::string("a\0b", 3)},
      {"fields of a message option, one option each",
       {Positive({"(sub)", "x"}, 5), Positive({"(sub)", "y"}, 7)},
       Tag(50006, 2) + Varint(2) + Tag(1, 0) + Varint(5) + Tag(50006, 2) + Varint(2) +
           Tag(2, 0) + Varint(7)},
  };

  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh pool per case, because use.proto is built once in every case.
    Reset();
    const FileDescriptor* file = BuildWithFileOptions(c.options);
    ASSERT_NE(nullptr, file) << errors_.text;
    // Every option was interpreted, so none is left uninterpreted, and the serialised options hold
    // only the stored values.
    EXPECT_EQ(0, file->options().uninterpreted_option_size());
    EXPECT_EQ(c.stored, file->options().SerializeAsString());
  }
}

// Names without parentheses resolve to FileOptions' own fields; an enum field takes its value name
// as an identifier.
TEST_F(OptionFixture, OptionsOfTheSchemaItselfLandInTheirFields) {
  const FileDescriptor* file =
      BuildWithFileOptions({Identifier({"optimize_for"}, "CODE_SIZE"),
                            String({"java_package"}, "com.example"),
                            Identifier({"cc_generic_services"}, "false")});
  ASSERT_NE(nullptr, file) << errors_.text;
  EXPECT_EQ(FileOptions_OptimizeMode_CODE_SIZE, file->options().optimize_for());
  EXPECT_EQ("com.example", file->options().java_package());
  EXPECT_FALSE(file->options().cc_generic_services());
  // The has bit is set even though the value equals false, because the option set it explicitly.
  EXPECT_TRUE(file->options().has_cc_generic_services());
  EXPECT_EQ(0, file->options().uninterpreted_option_size());
}

TEST_F(OptionFixture, MessageOptionsResolveFromTheMessagesScope) {
  FileDescriptorProto use = MakeFile("use.proto", "opt");
  use.add_dependency("ext.proto");
  DescriptorProto* m = AddMessage(&use, "M");
  // "(m_opt)" is found from the scope of opt.M; 50001 here is m_opt on MessageOptions, not i32.
  AddOption(m->mutable_options(), Positive({"(m_opt)"}, 9));
  const FileDescriptor* file = pool_->BuildFileCollectingErrors(use, &errors_);
  ASSERT_NE(nullptr, file) << errors_.text;
  EXPECT_EQ(Tag(50001, 0) + Varint(9), file->message_type(0)->options().SerializeAsString());
}

struct RefusedCase {
  const char* title;
  std::vector<Option> options;
  std::string expected;
};

TEST_F(OptionFixture, WrongNamesAndValuesAreRefusedWithTheirTexts) {
  // Expected lines start with one of these two prefixes, chosen by whether the value or the name
  // was refused.
  const std::string value = "use.proto:use.proto:OPTION_VALUE: ";
  const std::string name = "use.proto:use.proto:OPTION_NAME: ";
  // The integer cases sit one step past each limit: 2^31, -2^31 - 1, 2^63 and 2^32. In "unknown
  // option" only the first name is reported, so the build stops at the first refused option. The
  // uint32 range message uses the simple name, unlike the others.
  const std::vector<RefusedCase> cases = {
      {"int32 above its range", {Positive({"(i32)"}, 2147483648ULL)},
       value + "Value out of range for int32 option \"opt.i32\".\n"},
      {"int32 below its range", {Negative({"(i32)"}, -2147483649LL)},
       value + "Value out of range for int32 option \"opt.i32\".\n"},
      {"int32 from an identifier", {Identifier({"(i32)"}, "x")},
       value + "Value must be integer for int32 option \"opt.i32\".\n"},
      {"int64 above its range", {Positive({"(i64)"}, 9223372036854775808ULL)},
       value + "Value out of range for int64 option \"opt.i64\".\n"},
      {"uint32 above its range names the simple name", {Positive({"(u32)"}, 4294967296ULL)},
       value + "Value out of range for uint32 option \"u32\".\n"},
      {"uint32 negative", {Negative({"(u32)"}, -1)},
       value + "Value must be non-negative integer for uint32 option \"opt.u32\".\n"},
      {"float from a string", {String({"(f)"}, "1")},
       value + "Value must be number for float option \"opt.f\".\n"},
      {"bool spelt otherwise", {Identifier({"(b)"}, "True")},
       value + "Value must be \"true\" or \"false\" for boolean option \"opt.b\".\n"},
      {"bool from a number", {Positive({"(b)"}, 1)},
       value + "Value must be identifier for boolean option \"opt.b\".\n"},
      {"enum value of a sibling enum", {Identifier({"(e)"}, "OTHER_VALUE")},
       value + "Enum type \"opt.Level\" has no value named \"OTHER_VALUE\" for option \"opt.e\". "
               "This appears to be a value from a sibling type.\n"},
      {"enum value that does not exist", {Identifier({"(e)"}, "MEDIUM")},
       value + "Enum type \"opt.Level\" has no value named \"MEDIUM\" for option \"opt.e\".\n"},
      {"string from an identifier", {Identifier({"(s)"}, "abc")},
       value + "Value must be quoted string for string option \"opt.s\".\n"},
      {"unknown option", {Positive({"(nope)"}, 1), Positive({"(also_nope)"}, 1)},
       name + "Option \"(nope)\" unknown.\n"},
      {"reserved name", {Positive({"uninterpreted_option"}, 1)},
       name + "Option must not use reserved name \"uninterpreted_option\".\n"},
      {"repeated option", {Positive({"(rep)"}, 1)},
       name + "Option field \"(rep)\" is repeated. Repeated options are not supported.\n"},
      {"message option set whole", {Positive({"(sub)"}, 1)},
       name + "Option field \"(sub)\" cannot be of message type.\n"},
      {"field of an atomic option", {Positive({"(i32)", "x"}, 1)},
       name + "Option \"(i32)\" is an atomic type, not a message.\n"},
      {"extension of another message", {Positive({"(Sub.sub_ext)"}, 1)},
       name + "Option field \"(Sub.sub_ext)\" is not a field or extension of message "
              "\"FileOptions\".\n"},
      {"the same field set twice", {Positive({"(sub)", "x"}, 1), Positive({"(sub)", "x"}, 2)},
       name + "Option \"(sub).x\" was already set.\n"},
      {"the same extension set twice", {Positive({"(u32)"}, 1), Positive({"(u32)"}, 2)},
       name + "Option \"(u32)\" was already set.\n"},
  };

  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(nullptr, BuildWithFileOptions(c.options));
    EXPECT_EQ(c.expected, errors_.text);
    // A refused file is never added to the pool, so the same pool serves the next case without a
    // Reset.
    EXPECT_EQ(nullptr, pool_->FindFileByName("use.proto"));
  }
}

}  // namespace
