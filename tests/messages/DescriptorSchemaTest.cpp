// The runtime's own descriptor messages: defaults, enum validation on input,
// extension ranges, required name parts, UTF-8 verification and the fatal
// usage checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/stubs/common.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"
#include "tests/support/WyreformLogCapture.h"

namespace {

using namespace korvane::wyreform;

// An unset sub-message getter returns the address of its type's shared default instance, so
// reading options() on an empty message allocates nothing. The option values checked after it are
// the schema's declared defaults rather than zero: the three generic-services flags read true
// while java_multiple_files and packed read false.
TEST(DescriptorSchemaTest, DefaultInstancesAndDefaults) {
  const FileDescriptorProto& file = FileDescriptorProto::default_instance();
  EXPECT_EQ(&file.options(), &FileOptions::default_instance());
  EXPECT_EQ(&DescriptorProto::default_instance().options(), &MessageOptions::default_instance());
  EXPECT_EQ(&MethodDescriptorProto::default_instance().options(), &MethodOptions::default_instance());
  const FileOptions& options = file.options();
  EXPECT_EQ(options.optimize_for(), FileOptions::SPEED);
  EXPECT_TRUE(options.cc_generic_services());
  EXPECT_TRUE(options.java_generic_services());
  EXPECT_TRUE(options.py_generic_services());
  EXPECT_FALSE(options.java_multiple_files());
  EXPECT_FALSE(FieldOptions::default_instance().packed());
  EXPECT_EQ(FieldOptions::default_instance().ctype(), FieldOptions::STRING);

  FieldDescriptorProto field;
  // The input sets only the name. Label and type are therefore absent, yet their getters still
  // return LABEL_OPTIONAL and TYPE_DOUBLE. Presence (has_) and the value read are separate, and
  // the rest of this file relies on that split.
  ASSERT_TRUE(field.ParseFromString(Unhex("0a 01 61")));
  EXPECT_EQ(field.label(), FieldDescriptorProto::LABEL_OPTIONAL);
  EXPECT_EQ(field.type(), FieldDescriptorProto::TYPE_DOUBLE);
  EXPECT_FALSE(field.has_label());
  EXPECT_FALSE(field.has_type());
  EXPECT_EQ(field.name(), "a");
  EXPECT_EQ(field.type_name(), "");
}

// Each IsValid function accepts exactly its declared range. The loop runs from -2 to 20, so it
// covers both edges of every range and values past them on each side. CType is the only one of the
// four whose range starts at 0.
TEST(DescriptorSchemaTest, EnumValidity) {
  for (int value = -2; value <= 20; ++value) {
    EXPECT_EQ(FieldDescriptorProto_Type_IsValid(value), value >= 1 && value <= 18) << value;
    EXPECT_EQ(FieldDescriptorProto_Label_IsValid(value), value >= 1 && value <= 3) << value;
    EXPECT_EQ(FileOptions_OptimizeMode_IsValid(value), value >= 1 && value <= 3) << value;
    EXPECT_EQ(FieldOptions_CType_IsValid(value), value >= 0 && value <= 2) << value;
  }
}

TEST(DescriptorSchemaTest, EnumValuesOutsideTheirEnumBecomeUnknownFields) {
  // One case per out-of-range enum: the message to parse into, the hex input, the field number the
  // value must appear under, and the raw varint the unknown field must hold.
  struct Case {
    Message* message;
    const char* input;
    int number;
    uint64 stored;
  };
  FieldDescriptorProto type19, type0, type_negative, label4;
  FileOptions optimize0, optimize4;
  FieldOptions ctype3, ctype_negative;
  // Ten bytes are needed for -1, because a negative enum on the wire is sign-extended to 64 bits
  // before varint encoding. It is stored back as all 64 bits set, hence ~0ull in the cases below.
  const std::string minus_one = "ff ff ff ff ff ff ff ff ff 01";
  const std::string type_negative_input = "28 " + minus_one;
  const std::string ctype_negative_input = "08 " + minus_one;
  const Case cases[] = {
      {&type19, "28 13", 5, 19},
      {&type0, "28 00", 5, 0},
      {&type_negative, type_negative_input.c_str(), 5, ~0ull},
      {&label4, "20 04", 4, 4},
      {&optimize0, "48 00", 9, 0},
      {&optimize4, "48 04", 9, 4},
      {&ctype3, "08 03", 1, 3},
      {&ctype_negative, ctype_negative_input.c_str(), 1, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The parse must still succeed. A value its enum does not know is not an error: it moves into
    // the unknown field set under the field's own number.
    ASSERT_TRUE(c.message->ParseFromString(Unhex(c.input)));
    const UnknownFieldSet& unknown = c.message->GetReflection()->GetUnknownFields(*c.message);
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), c.number);
    EXPECT_EQ(unknown.field(0).varint(), c.stored);
    // Re-serialising gives the input back byte for byte. The rejected value is therefore carried
    // through unchanged, not dropped or clamped.
    EXPECT_EQ(Hex(c.message->SerializeAsString(), " "), Hex(Unhex(c.input), " "));
  }
  // The known field stays unset and reads its default. Through the getters, a rejected value looks
  // exactly like an absent one; only the unknown fields show it.
  EXPECT_FALSE(type19.has_type());
  EXPECT_EQ(type19.type(), FieldDescriptorProto::TYPE_DOUBLE);
  EXPECT_FALSE(label4.has_label());
  EXPECT_FALSE(optimize4.has_optimize_for());
  EXPECT_EQ(optimize4.optimize_for(), FileOptions::SPEED);
  EXPECT_FALSE(ctype3.has_ctype());
}

// A field that is present is written even when its value equals the default, so "48 01" survives a
// round trip. A fresh message serialises to nothing.
TEST(DescriptorSchemaTest, PresenceNotValueDecidesWhatIsWritten) {
  FileOptions options;
  ASSERT_TRUE(options.ParseFromString(Unhex("48 01")));
  EXPECT_TRUE(options.has_optimize_for());
  EXPECT_EQ(Hex(options.SerializeAsString(), " "), "48 01");

  FileOptions generic;
  EXPECT_EQ(generic.ByteSize(), 0);
  generic.set_cc_generic_services(true);
  // cc_generic_services already defaults to true, yet setting it to true still costs three bytes.
  // Presence alone decides what gets written.
  EXPECT_EQ(generic.ByteSize(), 3);
  EXPECT_EQ(Hex(generic.SerializeAsString(), " "), "80 01 01");

  FieldOptions field_options;
  field_options.set_packed(true);
  EXPECT_EQ(Hex(field_options.SerializeAsString(), " "), "10 01");

  FieldDescriptorProto field;
  field.set_number(-1);
  // A negative int32 is sign-extended to a ten-byte varint, plus a one-byte tag, which gives 11.
  // The parse back restores -1, so the widening is undone on read.
  EXPECT_EQ(field.ByteSize(), 11);
  FieldDescriptorProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(field.SerializeAsString()));
  EXPECT_EQ(parsed.number(), -1);
}

// No extension is registered for field 1000, so each of the three types keeps it as a single
// unknown field. Each writes it back unchanged, whether or not the type declares an extension
// range.
TEST(DescriptorSchemaTest, HighNumbersGoToExtensionsOrUnknownFields) {
  // Field 1000, a varint 5: inside the option messages' extension range.
  const std::string high = Unhex("c0 3e 05");
  FileOptions file_options;
  MessageOptions message_options;
  FileDescriptorProto file;
  for (Message* message : std::vector<Message*>{&file_options, &message_options, &file}) {
    SCOPED_TRACE(message->GetTypeName());
    ASSERT_TRUE(message->ParseFromString(high));
    const UnknownFieldSet& unknown = message->GetReflection()->GetUnknownFields(*message);
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 1000);
    EXPECT_EQ(message->SerializeAsString(), high);
  }
}

TEST(DescriptorSchemaTest, WrongWireTypeMovesBehindKnownFields) {
  FileDescriptorProto file;
  // The first field arrives with a wire type that name does not use, so it is not stored in name.
  // It is kept as an unknown field instead.
  ASSERT_TRUE(file.ParseFromString(Unhex("08 05 12 01 70")));
  EXPECT_FALSE(file.has_name());
  EXPECT_EQ(file.package(), "p");
  // Unknown fields are written after the known ones, so the stray bytes move behind package in the
  // output.
  EXPECT_EQ(Hex(file.SerializeAsString(), " "), "12 01 70 08 05");
}

// The part sets only name_part and lacks the required is_extension. That one gap makes every
// enclosing message uninitialised, up to the file. SerializePartialAsString writes the data
// anyway, but ParseFromString rejects it.
TEST(DescriptorSchemaTest, RequiredNamePartsDecideInitialisation) {
  FileDescriptorProto file;
  file.set_name("f");
  UninterpretedOption* option = file.mutable_options()->add_uninterpreted_option();
  UninterpretedOption_NamePart* part = option->add_name();
  part->set_name_part("x");
  EXPECT_FALSE(part->IsInitialized());
  EXPECT_FALSE(option->IsInitialized());
  EXPECT_FALSE(file.options().IsInitialized());
  EXPECT_FALSE(file.IsInitialized());
  const std::string partial = file.SerializePartialAsString();
  FileDescriptorProto parsed;
  {
    // The expectation and the log capture live in this block, so both end before the successful
    // parse at the bottom of the test. The logged text names the full path down to the missing
    // field.
    ExpectedErrors expected("because it is missing required fields: ");
    WyreformLogCapture capture;
    EXPECT_FALSE(parsed.ParseFromString(partial));
    EXPECT_EQ(WyreformLogCapture::Text(),
              "2 Can't parse message of type \"korvane.wyreform.FileDescriptorProto\" because it is missing required "
              "fields: options.uninterpreted_option[0].name[0].is_extension\n");
  }
  // Any value would do here; setting is_extension is what makes the whole tree initialised, and
  // then a normal serialise and parse succeed.
  part->set_is_extension(false);
  EXPECT_TRUE(file.IsInitialized());
  EXPECT_TRUE(parsed.ParseFromString(file.SerializeAsString()));
}

TEST(DescriptorSchemaTest, StringsAreVerifiedAsUtf8BytesAreNot) {
  const std::string invalid("\xff\xfe", 2);
  const std::string parse_error =
      "2 Encountered string containing invalid UTF-8 data while parsing wyreform. Strings must "
      "contain only UTF-8; use the 'bytes' type for raw bytes.\n";
  const std::string serialize_error =
      "2 Encountered string containing invalid UTF-8 data while serializing wyreform. Strings "
      "must contain only UTF-8; use the 'bytes' type for raw bytes.\n";
  ExpectedErrors expected("Encountered string containing invalid UTF-8 data while");
  WyreformLogCapture capture;

  // string_value takes the invalid bytes without any log, on both the write and the read, while
  // identifier_value below is checked. The check depends on the field's declared type, not on its
  // content.
  UninterpretedOption raw;
  raw.set_string_value(invalid);
  std::string bytes = raw.SerializeAsString();
  UninterpretedOption raw_parsed;
  ASSERT_TRUE(raw_parsed.ParseFromString(bytes));
  EXPECT_EQ(raw_parsed.string_value(), invalid);
  EXPECT_TRUE(WyreformLogCapture::Records().empty());

  UninterpretedOption text;
  text.set_identifier_value(invalid);
  bytes = text.SerializeAsString();
  // An invalid identifier logs once when written and once again when read. Neither step fails, and
  // the bytes come back unchanged.
  ASSERT_EQ(WyreformLogCapture::Text(), serialize_error);
  UninterpretedOption text_parsed;
  ASSERT_TRUE(text_parsed.ParseFromString(bytes));
  EXPECT_EQ(text_parsed.identifier_value(), invalid);
  EXPECT_EQ(WyreformLogCapture::Text(), serialize_error + parse_error);

  FileDescriptorProto file;
  file.add_dependency(invalid);
  file.add_dependency("fine");
  file.add_dependency(invalid);
  // The capture has been running since the start of the test, so its count includes the two
  // records already logged for identifier_value. Only the two invalid elements are checked here;
  // the valid one between them is not logged.
  bytes = file.SerializePartialAsString();
  FileDescriptorProto file_parsed;
  ASSERT_TRUE(file_parsed.ParseFromString(bytes));
  // Two writes and two reads of the two invalid elements.
  EXPECT_EQ(WyreformLogCapture::Records().size(), 2u + 4u);
  // The invalid element comes back as it went in. No replacement character is substituted.
  EXPECT_EQ(file_parsed.dependency(2), invalid);
}

// `levels` nested_type sub-messages, each inside the previous one.
std::string NestedTypes(int levels) {
  // The nesting is built from the inside out. Each pass wraps the whole body so far in one tag
  // byte and its length, so levels 0 returns an empty string and levels 1 returns one empty
  // sub-message.
  std::string body;
  for (int level = 0; level < levels; ++level) {
    std::string length;
    for (size_t n = body.size(); ; n >>= 7) {
      // The length is a varint: seven bits per byte, low bits first, with the high bit set while
      // more bytes follow. For example, a 300-byte body gives 0xac 0x02.
      length += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
      if (n < 0x80) break;
    }
    body = "\x1a" + length + body;
  }
  return body;
}

TEST(DescriptorSchemaTest, MalformedInputFailsTheParse) {
  const std::string cases[] = {
      Unhex("18"),                // truncated varint
      Unhex("0a 05 61 62"),       // length past the end
      Unhex("42 01 0c"),          // end-group tag inside a sub-message
      Unhex("0c"),                // end-group tag at the top level
      Unhex("00"),                // zero where a tag should be
      Unhex("0f"),                // wire type 7
  };
  // Each malformed input must make the parse fail, whether the damage is inside a sub-message or
  // at the top level.
  for (const std::string& input : cases) {
    FileDescriptorProto file;
    EXPECT_FALSE(file.ParseFromString(input)) << Hex(input, " ");
  }
  DescriptorProto nested;
  // Sixty-four levels of nesting parse and sixty-five do not, so the parser's recursion limit lies
  // exactly between them.
  EXPECT_TRUE(nested.ParseFromString(NestedTypes(64)));
  EXPECT_FALSE(nested.ParseFromString(NestedTypes(65)));
}

TEST(DescriptorSchemaTest, ClearKeepsStorageForReuse) {
  FileDescriptorProto file;
  std::string* dependency = file.add_dependency();
  *dependency = "x";
  FileOptions* options = file.mutable_options();
  options->set_java_package("p");
  DescriptorProto* type = file.add_message_type();
  type->set_name("T");
  // Clear empties repeated fields and drops presence but keeps what it allocated. Objects added
  // afterwards are the same ones as before, now reset, so any pointer held across Clear sees its
  // object emptied rather than freed.
  file.Clear();
  EXPECT_EQ(file.dependency_size(), 0);
  EXPECT_EQ(file.message_type_size(), 0);
  EXPECT_FALSE(file.has_options());
  EXPECT_EQ(file.ByteSize(), 0);
  EXPECT_EQ(file.add_dependency(), dependency);
  EXPECT_EQ(*dependency, "");
  EXPECT_EQ(file.add_message_type(), type);
  EXPECT_FALSE(type->has_name());
  EXPECT_EQ(file.mutable_options(), options);
  EXPECT_FALSE(options->has_java_package());
}

TEST(DescriptorSchemaTest, MergeCopyAndSwap) {
  FileDescriptorProto target;
  target.mutable_options()->set_java_package("keep");
  target.mutable_options()->add_uninterpreted_option()->set_identifier_value("a");
  FileDescriptorProto without_options;
  without_options.set_name("n");
  // A source whose options are unset leaves the target's options untouched; only the source's name
  // is copied over.
  target.MergeFrom(without_options);
  EXPECT_EQ(target.options().java_package(), "keep");
  EXPECT_EQ(target.name(), "n");

  FileDescriptorProto with_options;
  with_options.mutable_options()->set_java_outer_classname("Outer");
  with_options.mutable_options()->add_uninterpreted_option()->set_identifier_value("b");
  // When the source's options are set, they merge field by field. Singular fields fill in beside
  // the existing ones, and repeated fields append, giving two uninterpreted options with "b" last.
  target.MergeFrom(with_options);
  EXPECT_EQ(target.options().java_package(), "keep");
  EXPECT_EQ(target.options().java_outer_classname(), "Outer");
  ASSERT_EQ(target.options().uninterpreted_option_size(), 2);
  EXPECT_EQ(target.options().uninterpreted_option(1).identifier_value(), "b");

  const std::string before = target.SerializeAsString();
  // CopyFrom on itself leaves the message as it was. MergeFrom on itself is fatal instead, as the
  // last test shows.
  target.CopyFrom(target);
  EXPECT_EQ(target.SerializeAsString(), before);

  FileOptions left, right;
  ASSERT_TRUE(left.ParseFromString(Unhex("0a 01 6c c0 3e 01")));
  ASSERT_TRUE(right.ParseFromString(Unhex("42 01 72")));
  // Left's size is computed before the swap. Each side must then still serialise to the other's
  // bytes, including left's unknown field 1000.
  left.ByteSize();
  left.Swap(&right);
  EXPECT_EQ(Hex(left.SerializeAsString(), " "), "42 01 72");
  EXPECT_EQ(Hex(right.SerializeAsString(), " "), "0a 01 6c c0 3e 01");
}

// Misuse through the typed API aborts with a CHECK naming the failed condition. This covers
// merging a message into itself through either overload, and setting an enum value outside its
// range. The parse path, by contrast, keeps such enum values as unknown fields.
TEST(DescriptorSchemaDeathTest, UsageErrorsAreFatal) {
  FileDescriptorProto file;
  EXPECT_DEATH(file.MergeFrom(file), "CHECK failed: \\(&from\\) != \\(this\\): ");
  const Message& as_message = file;
  EXPECT_DEATH(file.MergeFrom(as_message), "CHECK failed: \\(&from\\) != \\(this\\): ");
  FieldDescriptorProto field;
  EXPECT_DEATH(field.set_label(static_cast<FieldDescriptorProto_Label>(4)),
               "CHECK failed: ::korvane::wyreform::FieldDescriptorProto_Label_IsValid\\(value\\): ");
  EXPECT_DEATH(field.set_type(static_cast<FieldDescriptorProto_Type>(0)),
               "CHECK failed: ::korvane::wyreform::FieldDescriptorProto_Type_IsValid\\(value\\): ");
  FileOptions options;
  EXPECT_DEATH(options.set_optimize_for(static_cast<FileOptions_OptimizeMode>(4)),
               "CHECK failed: ::korvane::wyreform::FileOptions_OptimizeMode_IsValid\\(value\\): ");
  FieldOptions field_options;
  EXPECT_DEATH(field_options.set_ctype(static_cast<FieldOptions_CType>(-1)),
               "CHECK failed: ::korvane::wyreform::FieldOptions_CType_IsValid\\(value\\): ");
}

}  // namespace
