/*
 * Checks that the reflective encoder and decoder, reached through WireFormat and the
 * reflection_test helpers, agree byte for byte with each generated message class, then pins down
 * edge cases with hand-built wire bytes. The first test fills every listed message type with four
 * seeds and crosses the two paths in every direction. The rest cover packed and separate repeated
 * enums, values that land in unknown fields, malformed input and end-group tags, the nesting
 * limit, invalid UTF-8 logging, field sizes, and the fatal check when a message changes between
 * sizing and writing. Bytes builds inputs from integer lists, and Nested builds nested
 * DescriptorProto bytes.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::internal::WireFormat;
using reflection_test::AllMessageTypes;
using reflection_test::Filler;
using reflection_test::Literal;
using reflection_test::ReflectiveBytes;
using reflection_test::ReflectiveParse;

namespace wpz = wireless_pellis_zephrin;

// Links every schema file into the program.
void LinkAllFiles() {
  // Called before AllMessageTypes, so the types it lists include those of every file touched here.
  korvane::wyreform::FileDescriptorProto::descriptor();
  wpz::Track::descriptor();
  wpz::UploadResponse::descriptor();
  wpz::GetTracksToExportRequest::descriptor();
  wireless_pellis_quilm_quilmlog::LogRequest::descriptor();
  wpz::UitsMetadata::descriptor();
}

// The char cast keeps only the low byte of each int, so entries are meant to be 0..255; tests that
// splice enum numbers in as one-byte varints rely on those numbers being below 128.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}

// The reflection path and the generated code produce and accept the same
// bytes for every class: sizing, serialising and parsing in both
// directions, unknown fields included.
TEST(WireFormatTest, ReflectionPathMatchesGeneratedCodeForEveryClass) {
  LinkAllFiles();
  std::vector<const Descriptor*> types = AllMessageTypes();
  // More than 100 types guards against a list that comes back nearly empty, which would let the
  // loop pass while checking little.
  ASSERT_GT(types.size(), 100u);
  // Each seed gives the Filler a different filling, so every type is tried with four sets of
  // values.
  for (unsigned seed = 1; seed <= 4; seed++) {
    Filler filler(seed);
    for (const Descriptor* type : types) {
      SCOPED_TRACE(type->full_name() + " seed " + std::to_string(seed));
      const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
      std::unique_ptr<Message> message(prototype->New());
      filler.Fill(message.get());
      UnknownFieldSet* unknown = message->GetReflection()->MutableUnknownFields(message.get());
      // Numbers 1999 and 2000 are added as unknown fields of two wire types, so every comparison
      // below also checks that unknown fields are sized, written and reparsed alike by both paths.
      unknown->AddVarint(1999, 300);
      unknown->AddLengthDelimited(2000, "kept");

      // The generated encoding is the reference: its length checks WireFormat::ByteSize and its
      // bytes check the reflective writer.
      const std::string generated = message->SerializePartialAsString();
      EXPECT_EQ(WireFormat::ByteSize(*message), static_cast<int>(generated.size()));
      EXPECT_EQ(ReflectiveBytes(*message), generated);

      std::unique_ptr<Message> reflectively_parsed(prototype->New());
      // A reflective parse followed by a generated write, and below a generated parse followed by
      // a reflective write, cross the two paths in both directions.
      ASSERT_TRUE(ReflectiveParse(generated, reflectively_parsed.get()));
      EXPECT_EQ(reflectively_parsed->SerializePartialAsString(), generated);

      std::unique_ptr<Message> generated_parsed(prototype->New());
      ASSERT_TRUE(generated_parsed->ParsePartialFromString(generated));
      EXPECT_EQ(ReflectiveBytes(*generated_parsed), generated);

      // The default bodies of Message run the same paths.
      std::unique_ptr<Message> through_base(prototype->New());
      korvane::wyreform::io::CodedInputStream input(
          reinterpret_cast<const uint8_t*>(generated.data()), static_cast<int>(generated.size()));
      // Qualifying the calls with Message:: skips the generated overrides and runs the base-class
      // bodies.
      ASSERT_TRUE(through_base->Message::MergePartialFromCodedStream(&input));
      // ByteSize must run before SerializeWithCachedSizes, which writes using the sizes it cached.
      EXPECT_EQ(through_base->Message::ByteSize(), static_cast<int>(generated.size()));
      std::string written;
      {
        // The streams live in their own block so they are destroyed, handing over what they
        // buffered, before written is compared.
        korvane::wyreform::io::StringOutputStream raw(&written);
        korvane::wyreform::io::CodedOutputStream output(&raw);
        through_base->Message::SerializeWithCachedSizes(&output);
      }
      EXPECT_EQ(written, generated);
    }
  }
}

// Reparses `bytes` through both parsers and expects the same re-encoding.
void ExpectBothParsersAgree(const Message& prototype, const std::string& bytes,
                            std::string* reencoded) {
  // A failing ASSERT returns from this helper only, leaving *reencoded as the caller set it.
  std::unique_ptr<Message> a(prototype.New());
  std::unique_ptr<Message> b(prototype.New());
  ASSERT_TRUE(ReflectiveParse(bytes, a.get()));
  ASSERT_TRUE(b->ParsePartialFromString(bytes));
  *reencoded = a->SerializePartialAsString();
  EXPECT_EQ(*reencoded, b->SerializePartialAsString());
}

TEST(WireFormatTest, RepeatedEnumAcceptsPackedAndSeparateValues) {
  const wpz::BatchMutateTracksResponse& prototype = wpz::BatchMutateTracksResponse::default_instance();
  const FieldDescriptor* codes = prototype.GetDescriptor()->FindFieldByName("response_code");
  ASSERT_NE(codes, nullptr);
  ASSERT_TRUE(codes->is_repeated());
  const int v1 = codes->enum_type()->value(0)->number();
  const int v2 = codes->enum_type()->value(1)->number();

  // A packed run of three values, then a separately tagged one.
  std::string reencoded;
  // Tag 0x0A is field 1 length-delimited, a packed run whose length 3 counts three one-byte
  // values; tag 0x08 is field 1 as a single varint. Both forms append, giving v1, v2, v1, v2.
  ExpectBothParsersAgree(prototype, Bytes({0x0A, 3, v1, v2, v1, 0x08, v2}), &reencoded);
  wpz::BatchMutateTracksResponse parsed;
  ASSERT_TRUE(ReflectiveParse(Bytes({0x0A, 3, v1, v2, v1, 0x08, v2}), &parsed));
  ASSERT_EQ(parsed.response_code_size(), 4);
  EXPECT_EQ(parsed.response_code(1), v2);
  // Without the packed option the writer uses one tag per element.
  EXPECT_EQ(reencoded, Bytes({0x08, v1, 0x08, v2, 0x08, v1, 0x08, v2}));
}

TEST(WireFormatTest, ValuesThatDoNotFitTheirFieldBecomeUnknownFields) {
  struct Case {
    const char* what;
    std::string input;
    std::string reencoded;
  };
  // Playlist: 6 name (string), 7 playlist_type (enum), 3 creation_timestamp.
  const std::vector<Case> cases = {
      {"string field sent as a varint", Bytes({0x30, 0x05}), Bytes({0x30, 0x05})},
      {"enum number the enum lacks", Bytes({0x38, 99}), Bytes({0x38, 99})},
      {"negative enum number, sign-extended",
       Bytes({0x38, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       Bytes({0x38, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"unknown numbers follow the known fields", Bytes({0xF8, 0x07, 0x01, 0x18, 0x02}),
       Bytes({0x18, 0x02, 0xF8, 0x07, 0x01})},
  };
  // Tags are field << 3 | wire type: 0x30 is field 6 and 0x38 field 7, both as varints. A string
  // field given a varint, or an enum number outside the enum, is kept as an unknown field and
  // written back unchanged, while has_name and has_playlist_type stay false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wpz::Playlist playlist;
    ASSERT_TRUE(ReflectiveParse(c.input, &playlist));
    EXPECT_FALSE(playlist.has_name());
    EXPECT_FALSE(playlist.has_playlist_type());
    std::string reencoded;
    ExpectBothParsersAgree(playlist, c.input, &reencoded);
    // Known fields are written before unknown ones, which is why the last case's 0x18 0x02 (field
    // 3 set to 2) moves to the front.
    EXPECT_EQ(reencoded, c.reencoded);
  }

  // -2 sign-extended to 64 bits takes ten varint bytes; the field stays unset, so the value is
  // stored as one unknown varint holding that 64-bit pattern.
  wpz::Playlist playlist;
  ASSERT_TRUE(ReflectiveParse(Bytes({0x38, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                              &playlist));
  ASSERT_EQ(playlist.GetReflection()->GetUnknownFields(playlist).field_count(), 1);
  EXPECT_EQ(playlist.GetReflection()->GetUnknownFields(playlist).field(0).varint(),
            static_cast<uint64_t>(int64_t{-2}));
}

TEST(WireFormatTest, MalformedInputFailsAndEndGroupEndsTheMessage) {
  // UploadMetadataRequest: 1 track (message), 2 uploader_id.
  struct Case {
    const char* what;
    std::string input;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"end-group tag ends the message", Bytes({0x12, 0x01, 'u', 0x0C, 0x12, 0x01, 'v'}), true},
      {"nested message longer than the input", Bytes({0x0A, 0x05, 0x32, 0x01, 'x'}), false},
      {"truncated varint", Bytes({0x0A, 0x80}), false},
      {"string past the end", Bytes({0x12, 0x09, 'a'}), false},
      {"nested message ended by an end-group tag", Bytes({0x0A, 0x02, 0x0C, 0x00}), false},
      {"wire type 7", Bytes({0x0F}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wpz::UploadMetadataRequest request;
    korvane::wyreform::io::CodedInputStream input(
        reinterpret_cast<const uint8_t*>(c.input.data()), static_cast<int>(c.input.size()));
    // 0x0C is field 1 with wire type 4, an end-group tag: at the top level it ends the message
    // with success, inside a length-delimited nested message it fails. 0x0F carries wire type 7,
    // which has no meaning, so the parse fails.
    EXPECT_EQ(WireFormat::ParseAndMergePartial(&input, &request), c.ok);
  }

  wpz::UploadMetadataRequest request;
  const std::string input = Bytes({0x12, 0x01, 'u', 0x0C, 0x12, 0x01, 'v'});
  korvane::wyreform::io::CodedInputStream stream(reinterpret_cast<const uint8_t*>(input.data()),
                                                 static_cast<int>(input.size()));
  // The parse stops at 0x0C, so only the first uploader_id "u" is merged and the trailing 0x12
  // 0x01 'v' stays unread, which ConsumedEntireMessage reports.
  ASSERT_TRUE(WireFormat::ParseAndMergePartial(&stream, &request));
  EXPECT_EQ(request.uploader_id(), "u");
  EXPECT_FALSE(stream.ConsumedEntireMessage());
}

// `levels` DescriptorProto messages nested through nested_type (field 3).
std::string Nested(int levels) {
  // Built inside out: each pass wraps the bytes so far in tag 0x1A and their length. Nested(1) is
  // 1A 00 and Nested(2) is 1A 02 1A 00.
  std::string bytes;
  for (int i = 0; i < levels; i++) {
    std::string length;
    uint32_t n = static_cast<uint32_t>(bytes.size());
    do {
      // Seven bits per byte, lowest group first, with the high bit set while more follow; a length
      // of 200 becomes C8 01.
      length.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n != 0);
    bytes = "\x1A" + length + bytes;
  }
  return bytes;
}

TEST(WireFormatTest, NestingDeeperThanTheRecursionLimitFails) {
  korvane::wyreform::DescriptorProto at_limit;
  // 64 levels parse and 65 fail, which pins the depth at which the reflective parser refuses
  // input.
  EXPECT_TRUE(ReflectiveParse(Nested(64), &at_limit));
  korvane::wyreform::DescriptorProto too_deep;
  EXPECT_FALSE(ReflectiveParse(Nested(65), &too_deep));

  // An inner message longer than what is left of the outer one.
  korvane::wyreform::DescriptorProto truncated;
  // The outer length 3 covers 1A 05 0A, but the inner message claims 5 bytes, more than is left,
  // so parsing fails.
  EXPECT_FALSE(ReflectiveParse(Bytes({0x1A, 0x03, 0x1A, 0x05, 0x0A}), &truncated));
}

std::vector<std::string>& Logged() {
  // A function-local static, so records persist across tests; the test that reads it clears it
  // first.
  static std::vector<std::string> records;
  return records;
}

void Capture(korvane::wyreform::LogLevel level, const char*, int, const std::string& text) {
  // Only error-level messages are recorded; the rest are dropped.
  if (level == korvane::wyreform::LOGLEVEL_ERROR) Logged().push_back(text);
}

TEST(WireFormatTest, InvalidUtf8InTextFieldsIsReportedNotRefused) {
  korvane::wyreform::FileDescriptorProto file;
  Logged().clear();
  // SetLogHandler returns the handler it replaces, which is put back once the parse and the write
  // are done.
  korvane::wyreform::LogHandler* previous = korvane::wyreform::SetLogHandler(&Capture);
  // 0xC3 starts a two-byte UTF-8 sequence but 0x28 is no continuation byte, so the name is
  // invalid; it is still kept and written back as is, with one error logged on parsing and one on
  // serializing.
  ASSERT_TRUE(ReflectiveParse(Bytes({0x0A, 0x02, 0xC3, 0x28}), &file));
  const std::string written = ReflectiveBytes(file);
  korvane::wyreform::SetLogHandler(previous);

  EXPECT_EQ(file.name(), Bytes({0xC3, 0x28}));
  EXPECT_EQ(written, Bytes({0x0A, 0x02, 0xC3, 0x28}));
  ASSERT_EQ(Logged().size(), 2u);
  EXPECT_EQ(Logged()[0],
            "Encountered string containing invalid UTF-8 data while parsing wyreform. Strings "
            "must contain only UTF-8; use the 'bytes' type for raw bytes.");
  EXPECT_EQ(Logged()[1],
            "Encountered string containing invalid UTF-8 data while serializing wyreform. "
            "Strings must contain only UTF-8; use the 'bytes' type for raw bytes.");
}

TEST(WireFormatTest, SizesOfEmptyRepeatedAndNegativeValues) {
  wpz::BatchMutateTracksResponse empty;
  const FieldDescriptor* codes = empty.GetDescriptor()->FindFieldByName("response_code");
  // An empty repeated field costs no bytes, not even a tag.
  EXPECT_EQ(WireFormat::FieldByteSize(codes, empty), 0);

  wpz::ChallengeInfo info;
  info.set_start_millis(-1);
  const FieldDescriptor* start = info.GetDescriptor()->FindFieldByName("start_millis");
  // A negative int64 is sign-extended to ten varint bytes, and the tag adds one more.
  EXPECT_EQ(WireFormat::FieldDataOnlyByteSize(start, info), 10);
  EXPECT_EQ(WireFormat::FieldByteSize(start, info), 11);
}

TEST(WireFormatDeathTest, ChangeBetweenSizingAndWritingIsFatal) {
  // The threadsafe style runs the death test in a fresh process of this binary, so the fatal CHECK
  // ends only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wpz::UploadMetadataResponse response;
  response.add_upload_id("a");
  // The size is taken with one upload_id; adding a second makes the written bytes run past it, so
  // the end check in SerializeWithCachedSizes fails.
  const int size = WireFormat::ByteSize(response);
  response.add_upload_id("b");
  std::string out;
  auto write = [&]() {
    korvane::wyreform::io::StringOutputStream raw(&out);
    korvane::wyreform::io::CodedOutputStream output(&raw);
    WireFormat::SerializeWithCachedSizes(response, size, &output);
  };
  EXPECT_DEATH(write(),
               Literal("CHECK failed: (output->ByteCount()) == (expected_endpoint): : Protocol "
                       "message serialized to a size different from what was originally "
                       "expected.  Perhaps it was modified by another thread during "
                       "serialization?"));
}

}  // namespace
