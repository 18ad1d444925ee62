// Golden byte vectors of the wire format. Every expected vector below was
// worked out by hand from the encoding rules (base-128 little-endian
// varints, ZigZag, little-endian fixed values, tag = number << 3 | type).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"
#include "korvane/wyreform/wire_format_lite.h"
#include "tests/support/Hex.h"
#include "tests/wyreform/TestRecord.h"

namespace {

using korvane::wyreform::int32;
using korvane::wyreform::int64;
using korvane::wyreform::uint32;
using korvane::wyreform::uint64;
using korvane::wyreform::uint8;
using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::internal::WireFormat;
using korvane::wyreform::internal::WireFormatLite;
using korvane::wyreform::io::CodedInputStream;
using korvane::wyreform::io::CodedOutputStream;
using korvane::wyreform::io::StringOutputStream;

// Runs a writer against a CodedOutputStream that appends into a string. The inner block closes
// before the return so that both streams are destroyed, and have finished with result, before it
// is read.
std::string Encode(const std::function<void(CodedOutputStream*)>& write) {
  std::string result;
  {
    StringOutputStream stream(&result);
    CodedOutputStream output(&stream);
    write(&output);
    // Without this check, a failed write would show up only as a confusing byte mismatch in the
    // caller.
    EXPECT_FALSE(output.HadError());
  }
  return result;
}

// Returns the bytes an array writer put into a 64-byte stack buffer. The writer returns a pointer
// just past its last byte, so the length is end - buffer. Every writer passed in must stay within
// 64 bytes. The longest table vector is 11 bytes, for example "08 FF FF FF FF FF FF FF FF FF 01".
std::string EncodeToArray(const std::function<uint8*(uint8*)>& write) {
  uint8 buffer[64];
  uint8* end = write(buffer);
  return std::string(reinterpret_cast<char*>(buffer), end - buffer);
}

// One golden vector: a readable name for SCOPED_TRACE, a stream writer, an array writer and the
// expected bytes in the same spaced hex that Hex produces.
struct Golden {
  const char* name;
  std::function<void(CodedOutputStream*)> write;
  std::function<uint8*(uint8*)> write_to_array;
  const char* expected;
};

// NAME is pasted into both WireFormatLite::Write<NAME> and Write<NAME>ToArray, and the remaining
// arguments are forwarded ahead of the stream or target. The parameter named CALL carries the
// expected hex. For example, GOLDEN(UInt32, "08 AC 02", 1, 300u) is traced as "UInt32(1, 300u)".
// Its value 300 splits into low seven bits 0x2C, written as 0xAC with the continuation bit set,
// then 300 >> 7 = 2. The lambdas capture nothing, so the arguments must be literals or constants.
#define GOLDEN(NAME, CALL, ...)                                                               \
  Golden {                                                                                    \
    #NAME "(" #__VA_ARGS__ ")",                                                               \
        [](CodedOutputStream* out) { WireFormatLite::Write##NAME(__VA_ARGS__, out); },        \
        [](uint8* target) { return WireFormatLite::Write##NAME##ToArray(__VA_ARGS__, target); }, \
        CALL                                                                                  \
  }

// Tag bytes follow number << 3 | type. 08 is field 1 varint, 09 is field 1 fixed64, 0D is field 1
// fixed32 and 12 is field 2 length-delimited. Field 16 gives 130, which becomes 82 01. Field
// 536870911 (2^29 - 1) gives 0xFFFFFFF8, which becomes F8 FF FF FF 0F. ZigZag maps 2147483647 to
// 4294967294, written as FE FF FF FF 0F.
const Golden kGolden[] = {
    // Varints of every width.
    GOLDEN(UInt32, "08 00", 1, 0u),
    GOLDEN(UInt32, "08 7F", 1, 127u),
    GOLDEN(UInt32, "08 80 01", 1, 128u),
    GOLDEN(UInt32, "08 AC 02", 1, 300u),
    GOLDEN(UInt32, "08 80 80 01", 1, 1u << 14),
    GOLDEN(UInt32, "08 80 80 80 01", 1, 1u << 21),
    GOLDEN(UInt32, "08 80 80 80 80 01", 1, 1u << 28),
    GOLDEN(UInt32, "08 FF FF FF FF 0F", 1, 0xFFFFFFFFu),
    GOLDEN(UInt64, "08 80 80 80 80 80 01", 1, uint64(1) << 35),
    GOLDEN(UInt64, "08 80 80 80 80 80 80 01", 1, uint64(1) << 42),
    GOLDEN(UInt64, "08 80 80 80 80 80 80 80 01", 1, uint64(1) << 49),
    GOLDEN(UInt64, "08 80 80 80 80 80 80 80 80 01", 1, uint64(1) << 56),
    GOLDEN(UInt64, "08 80 80 80 80 80 80 80 80 80 01", 1, uint64(1) << 63),
    GOLDEN(UInt64, "08 FF FF FF FF FF FF FF FF FF 01", 1, ~uint64(0)),
    // int32 and enum: negative values are ten bytes of the sign extension.
    GOLDEN(Int32, "08 96 01", 1, 150),
    GOLDEN(Int32, "08 FF FF FF FF FF FF FF FF FF 01", 1, -1),
    GOLDEN(Int32, "08 80 80 80 80 F8 FF FF FF FF 01", 1, int32(-2147483647 - 1)),
    GOLDEN(Enum, "08 FF FF FF FF FF FF FF FF FF 01", 1, -1),
    GOLDEN(Int64, "08 FE FF FF FF FF FF FF FF FF 01", 1, int64(-2)),
    // ZigZag.
    GOLDEN(SInt32, "08 00", 1, 0),
    GOLDEN(SInt32, "08 01", 1, -1),
    GOLDEN(SInt32, "08 02", 1, 1),
    GOLDEN(SInt32, "08 03", 1, -2),
    GOLDEN(SInt32, "08 FE FF FF FF 0F", 1, 2147483647),
    GOLDEN(SInt32, "08 FF FF FF FF 0F", 1, int32(-2147483647 - 1)),
    GOLDEN(SInt64, "08 01", 1, int64(-1)),
    GOLDEN(SInt64, "08 FF FF FF FF FF FF FF FF FF 01", 1, korvane::wyreform::kint64min),
    // Fixed widths, little-endian.
    GOLDEN(Fixed32, "0D 78 56 34 12", 1, 0x12345678u),
    GOLDEN(SFixed32, "0D FE FF FF FF", 1, -2),
    GOLDEN(Float, "0D 00 00 80 3F", 1, 1.0f),
    GOLDEN(Fixed64, "09 08 07 06 05 04 03 02 01", 1, uint64(0x0102030405060708)),
    GOLDEN(SFixed64, "09 FF FF FF FF FF FF FF FF", 1, int64(-1)),
    GOLDEN(Double, "09 00 00 00 00 00 00 F0 3F", 1, 1.0),
    GOLDEN(Bool, "08 01", 1, true),
    GOLDEN(Bool, "08 00", 1, false),
    // Length-delimited, and tags of two and five bytes.
    GOLDEN(String, "12 00", 2, std::string()),
    GOLDEN(String, "12 03 61 62 63", 2, std::string("abc")),
    GOLDEN(Bytes, "82 01 02 00 FF", 16, std::string("\x00\xff", 2)),
    GOLDEN(UInt32, "F8 FF FF FF 0F 01", 536870911, 1u),
};

#undef GOLDEN

// Both writers must agree with the hand-worked bytes. A divergence in only one of them shows up as
// exactly one of the two failures.
TEST(WireFormatLiteGolden, StreamAndArrayWritersProduceTheHandCheckedBytes) {
  for (const Golden& golden : kGolden) {
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(golden.expected, Hex(Encode(golden.write), " ", true));
    EXPECT_EQ(golden.expected, Hex(EncodeToArray(golden.write_to_array), " ", true));
  }
}

// Read back as unknown fields and written again: canonical input comes back
// byte for byte, through both writers and with the computed size.
TEST(WireFormatLiteGolden, EveryVectorRoundTripsThroughUnknownFields) {
  // Each vector holds exactly one field, so the parsed set must have one entry. Its computed size
  // must equal the input length. This works only because every vector is canonical; for example,
  // int32 -1 is read as a ten-byte varint and written back as ten bytes.
  for (const Golden& golden : kGolden) {
    SCOPED_TRACE(golden.name);
    const std::string bytes = Unhex(golden.expected);
    UnknownFieldSet set;
    ASSERT_TRUE(set.ParseFromString(bytes));
    ASSERT_EQ(1, set.field_count());
    EXPECT_EQ(static_cast<int>(bytes.size()), WireFormat::ComputeUnknownFieldsSize(set));
    EXPECT_EQ(golden.expected,
              Hex(Encode([&](CodedOutputStream* out) { WireFormat::SerializeUnknownFields(set, out); }), " ", true));
    EXPECT_EQ(golden.expected, Hex(EncodeToArray([&](uint8* target) {
                return WireFormat::SerializeUnknownFieldsToArray(set, target);
              }), " ", true));
  }
}

TEST(WireFormatLiteGolden, ReadersDecodeWhatTheWritersWrote) {
  struct Case {
    const char* bytes;
    // The expected value is int64 so that the int32 result is widened for the comparison rather
    // than the reverse.
    int64 int64_value;
  };
  // Tag 08 then the value.
  const Case cases[] = {
      {"08 FF FF FF FF FF FF FF FF FF 01", -1},
      {"08 80 80 80 80 F8 FF FF FF FF 01", -2147483648LL},
      {"08 96 01", 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes = Unhex(c.bytes);
    CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_EQ(8u, input.ReadTag());
    int32 as_int32;
    // Reading as TYPE_INT32 keeps the low 32 bits of the ten-byte sign-extended varint, so -1 and
    // INT32_MIN survive the narrowing.
    ASSERT_TRUE((WireFormatLite::ReadPrimitive<int32, WireFormatLite::TYPE_INT32>(&input, &as_int32)));
    EXPECT_EQ(c.int64_value, as_int32);
  }

  // The raw value here is 4294967295, which is odd. ZigZag decoding gives (n >> 1) ^ -(n & 1) =
  // 2147483647 ^ -1 = -2147483648.
  const std::string zigzag = Unhex("FF FF FF FF 0F");
  CodedInputStream input(reinterpret_cast<const uint8*>(zigzag.data()), zigzag.size());
  int32 value;
  ASSERT_TRUE((WireFormatLite::ReadPrimitive<int32, WireFormatLite::TYPE_SINT32>(&input, &value)));
  EXPECT_EQ(-2147483647 - 1, value);

  // The round trip is checked at zero, small values of both signs, and both extremes, where a
  // signed shift mistake would show.
  for (int32 n : {0, -1, 1, -2, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(n, WireFormatLite::ZigZagDecode32(WireFormatLite::ZigZagEncode32(n)));
  }
  EXPECT_EQ(4294967294u, WireFormatLite::ZigZagEncode32(2147483647));
  EXPECT_EQ(korvane::wyreform::kint64min,
            WireFormatLite::ZigZagDecode64(WireFormatLite::ZigZagEncode64(korvane::wyreform::kint64min)));
}

TEST(WireFormatLiteGolden, MessagesGroupsAndPackedFields) {
  TestRecord record;
  record.mutable_child()->set_id(150);
  record.values().Add(1);
  record.values().Add(300);
  record.values().Add(-1);
  // Child: 1A 03 08 96 01; packed: 22, payload length 1 + 2 + 10 = 13.
  const char* expected =
      "1A 03 08 96 01 22 0D 01 AC 02 FF FF FF FF FF FF FF FF FF 01";
  // Child 150 is 1A 03 08 96 01, where 1A is field 3 length-delimited and 150 splits into 0x16 |
  // 0x80, then 1. Tag 22 is field 4 packed, and its length 0D counts 1 + 2 + 10 bytes.
  EXPECT_EQ(expected, Hex(record.SerializeAsString(), " ", true));
  EXPECT_EQ(expected, Hex(Encode([&](CodedOutputStream* out) {
              // The result is discarded because ByteSize caches the sizes that
              // SerializeWithCachedSizes uses for length prefixes. Skipping this call would write
              // stale or zero lengths.
              record.ByteSize();
              record.SerializeWithCachedSizes(out);
            }), " ", true));

  TestRecord group_body;
  group_body.set_id(1);
  // The cached size is filled in before any of the group writers below run.
  group_body.ByteSize();
  // 2B is field 5 start-group (type 3) and 2C is field 5 end-group (type 4). The body 08 01 sits
  // between them with no length prefix.
  EXPECT_EQ("2B 08 01 2C", Hex(Encode([&](CodedOutputStream* out) {
              WireFormatLite::WriteGroup(5, group_body, out);
            }), " ", true));
  EXPECT_EQ("2B 08 01 2C", Hex(Encode([&](CodedOutputStream* out) {
              WireFormatLite::WriteGroupMaybeToArray(5, group_body, out);
            }), " ", true));
  EXPECT_EQ("2B 08 01 2C", Hex(EncodeToArray([&](uint8* target) {
              return WireFormatLite::WriteGroupToArray(5, group_body, target);
            }), " ", true));
  // TagSize for a group counts both the start and the end tag, 1 + 1 bytes, plus the 2-byte body,
  // for 4 in total.
  EXPECT_EQ(4, WireFormatLite::TagSize(5, WireFormatLite::TYPE_GROUP) + group_body.ByteSize());

  // The packed field reads back, and so does its unpacked form.
  TestRecord parsed;
  ASSERT_TRUE(parsed.ParseFromString(Unhex(expected)));
  ASSERT_EQ(3, parsed.values().size());
  EXPECT_EQ(300, parsed.values().Get(1));
  EXPECT_EQ(-1, parsed.values().Get(2));
  EXPECT_EQ(150, parsed.child().id());
  // 20 is field 4 as a plain varint, repeated once per element. ParseFromString starts from a
  // cleared record, so the count is 2 here, not 5.
  ASSERT_TRUE(parsed.ParseFromString(Unhex("20 01 20 AC 02")));
  ASSERT_EQ(2, parsed.values().size());
  EXPECT_EQ(300, parsed.values().Get(1));
}

// Short strings are copied in overlapping fixed-width moves: each length
// must come out whole and nothing past it be touched.
TEST(WireFormatLiteGolden, StringsOfEveryShortLengthWriteExactly) {
  // Every length up to 40 stays below 128, so the prefix is one byte and the whole output is 2 +
  // length ≤ 42 bytes within the 64-byte buffer. Prefilling with 0xee marks any byte written
  // beyond the end.
  for (size_t length = 0; length <= 40; ++length) {
    std::string value;
    for (size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
    uint8 buffer[64];
    std::memset(buffer, 0xee, sizeof(buffer));
    uint8* end = WireFormatLite::WriteStringToArray(1, value, buffer);
    ASSERT_EQ(static_cast<ptrdiff_t>(2 + length), end - buffer) << length;
    EXPECT_EQ(std::string("\x0a") + static_cast<char>(length) + value,
              std::string(reinterpret_cast<char*>(buffer), 2 + length));
    for (size_t i = 2 + length; i < sizeof(buffer); ++i) ASSERT_EQ(0xee, buffer[i]) << length;
  }
}

// Each varint byte carries 7 bits. 2^28 - 1 needs 28 bits and so 4 bytes, while 2^28 needs 5
// bytes. 2^56 - 1 needs 8 bytes, 2^56 needs 9, and 2^63 needs 10. SInt32 -1 ZigZags to 1, so it
// takes one byte, against ten bytes for Int32.
TEST(WireFormatLiteSizes, VarintSizesAtEveryThreshold) {
  EXPECT_EQ(1, CodedOutputStream::VarintSize32(127));
  EXPECT_EQ(2, CodedOutputStream::VarintSize32(128));
  EXPECT_EQ(4, CodedOutputStream::VarintSize32((1u << 28) - 1));
  EXPECT_EQ(5, CodedOutputStream::VarintSize32(1u << 28));
  EXPECT_EQ(8, CodedOutputStream::VarintSize64((uint64(1) << 56) - 1));
  EXPECT_EQ(9, CodedOutputStream::VarintSize64(uint64(1) << 56));
  EXPECT_EQ(10, CodedOutputStream::VarintSize64(uint64(1) << 63));
  EXPECT_EQ(10, CodedOutputStream::VarintSize32SignExtended(-1));
  EXPECT_EQ(10, WireFormatLite::Int32Size(-1));
  EXPECT_EQ(1, WireFormatLite::SInt32Size(-1));
  EXPECT_EQ(4, WireFormatLite::kMessageSetItemTagsSize);
}

TEST(WireFormatLiteSkip, SkipsEveryWireTypeAndRefusesTheInvalidOnes) {
  struct Case {
    const char* bytes;
    bool ok;
  };
  // 34 is field 6 end-group. 0E and 0F carry wire types 6 and 7. "12 05 61" claims five bytes but
  // only one follows.
  const Case cases[] = {
      {"08 96 01", true},
      {"09 01 02 03 04 05 06 07 08", true},
      {"0D 01 02 03 04", true},
      {"12 02 61 62", true},
      {"2B 08 01 2C", true},
      {"2B 08 01 34", false},  // group 5 closed by the end tag of field 6
      {"2C", false},           // an end tag where a field is expected
      {"0E 00", false},        // wire type 6
      {"0F 00", false},        // wire type 7
      {"12 05 61", false},     // length past the end
      {"09 01 02", false},     // truncated fixed64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes = Unhex(c.bytes);
    CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    uint32 tag = input.ReadTag();
    EXPECT_EQ(c.ok, WireFormatLite::SkipField(&input, tag));
    // A fresh stream is used because the first one has already been consumed. The two skippers
    // must agree on every case, including the failures.
    CodedInputStream again(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    UnknownFieldSet kept;
    EXPECT_EQ(c.ok, WireFormat::SkipField(&again, again.ReadTag(), &kept));
  }
}

}  // namespace
