/*
 * Checks the coded input and output streams against hand-built wire bytes: the total size and
 * nesting limits, limits pushed inside one another, where a parse may and may not end, varints of
 * every width, and what a stream's destructor gives back. The helpers below build the inputs,
 * TestRecord is the message parsed, and WyreformLogCapture gathers the log records that the size
 * tests read afterwards. Several tests feed the same bytes through an ArrayInputStream with small
 * block sizes, down to one byte, so that reads cross the ends of buffers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "tests/wyreform/TestRecord.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/WyreformLogCapture.h"

namespace {

using korvane::wyreform::uint32;
using korvane::wyreform::uint64;
using korvane::wyreform::uint8;
using korvane::wyreform::io::ArrayInputStream;
using korvane::wyreform::io::ArrayOutputStream;
using korvane::wyreform::io::CodedInputStream;
using korvane::wyreform::io::CodedOutputStream;

// The whole error text for a message past the total limit of 67108864 bytes (64 MiB), compared
// exactly against the captured record.
const char kTooBig[] =
    "A protocol message was rejected because it was too big (more than 67108864 bytes).  To "
    "increase the limit (or to disable these warnings), see "
    "CodedInputStream::SetTotalBytesLimit() in korvane/wyreform/io/coded_stream.";

// A literal with its embedded NUL bytes.
template <size_t N>
std::string S(const char (&literal)[N]) {
  // N - 1 drops only the literal's terminating NUL, so NUL bytes inside it stay in the string,
  // which a const char* constructor would cut off.
  return std::string(literal, N - 1);
}

std::string Varint(uint64 value) {
  std::string out;
  // Each pass emits the low seven bits with the 0x80 continuation bit set and shifts them off; for
  // 300, the first byte is 0xAC, 2 remains, and the result is "\xac\x02".
  while (value >= 0x80) {
    out += static_cast<char>(value | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// A record whose name makes the whole encoding exactly `total` bytes.
std::string RecordOfSize(int total) {
  // Varint(payload) must take exactly four bytes, so payload has to lie in [2^21, 2^28); for
  // 67108864, payload is 67108859, which is the name length the first limit test checks.
  const int payload = total - 1 - 4;  // tag 0x12 and a four-byte length
  std::string bytes = "\x12" + Varint(payload);
  EXPECT_EQ(5u, bytes.size());
  // Pads with 'x' up to total, and these bytes form the name; the header is already five bytes.
  bytes.resize(total, 'x');
  return bytes;
}

// `depth` levels of child messages below the top-level record.
std::string Nested(int depth) {
  std::string bytes;
  // Each pass wraps everything so far as field 3 with its length: depth 2 gives
  // "\x1a\x02\x1a\x00".
  for (int i = 0; i < depth; i++) bytes = "\x1a" + Varint(bytes.size()) + bytes;
  return bytes;
}

TEST(CodedInputStreamLimits, ExactlySixtyFourMebibytesParseAndOneMoreFails) {
  WyreformLogCapture log;
  TestRecord record;
  // At exactly the limit, the parse succeeds and logs nothing, and the name takes all but the five
  // header bytes.
  const std::string exact = RecordOfSize(67108864);
  EXPECT_TRUE(record.ParseFromString(exact));
  EXPECT_EQ(67108859u, record.name().size());
  EXPECT_TRUE(log.Records().empty());

  const std::string over = RecordOfSize(67108865);
  ExpectedErrors expected("A protocol message was rejected because it was too big");
  EXPECT_FALSE(record.ParseFromString(over));
  ASSERT_EQ(1u, log.Records().size());
  EXPECT_EQ(korvane::wyreform::LOGLEVEL_ERROR, log.Records()[0].level);
  // The record carries the runtime's unit name rather than the source file's full path.
  EXPECT_EQ("korvane/wyreform/io/coded_stream", log.Records()[0].file);
  EXPECT_EQ(kTooBig, log.Records()[0].message);
}

TEST(CodedInputStreamLimits, StreamsWarnOnceAtThirtyTwoMebibytes) {
  WyreformLogCapture log;
  // 40 MiB is under the 64 MiB limit but past the warning point. Given in 1 MiB buffers, it warns
  // only once.
  const std::string bytes = RecordOfSize(40 << 20);
  ArrayInputStream stream(bytes.data(), bytes.size(), 1 << 20);
  TestRecord record;
  EXPECT_TRUE(record.ParseFromZeroCopyStream(&stream));
  ASSERT_EQ(1u, log.Records().size());
  EXPECT_EQ(korvane::wyreform::LOGLEVEL_WARNING, log.Records()[0].level);
  EXPECT_EQ(
      "Reading dangerously large protocol message.  If the message turns out to be larger than "
      "67108864 bytes, parsing will be halted for security reasons.  To increase the limit (or "
      "to disable these warnings), see CodedInputStream::SetTotalBytesLimit() in "
      "korvane/wyreform/io/coded_stream.",
      log.Records()[0].message);
}

TEST(CodedInputStreamLimits, NestingOfSixtyFourParsesAndSixtyFiveFails) {
  TestRecord record;
  // 64 levels of children parse, and one more fails, whether the bytes are in memory or come
  // through a stream.
  EXPECT_TRUE(record.ParseFromString(Nested(64)));
  EXPECT_FALSE(record.ParseFromString(Nested(65)));
  // The same depth through a stream in one-byte buffers.
  const std::string deep = Nested(65);
  ArrayInputStream stream(deep.data(), deep.size(), 1);
  EXPECT_FALSE(record.ParseFromZeroCopyStream(&stream));
}

TEST(CodedInputStreamLimits, SubMessageLengthsOfTwoToTheThirtyFirstFail) {
  // Taken as a signed number such a length would set no limit, and the
  // child would swallow the rest of the message (08 01 here).
  for (uint64 length : {uint64(1) << 31, uint64(0xFFFFFFFF)}) {
    TestRecord record;
    // A length of 2^31 takes five varint bytes. The parse must fail rather than let the child take
    // the trailing 08 01 as its own field.
    EXPECT_FALSE(record.ParseFromString("\x1a" + Varint(length) + "\x08\x01"));
  }
  TestRecord record;
  // The same length on the length-delimited field 4 is refused as well.
  EXPECT_FALSE(record.ParseFromString("\x22" + Varint(uint64(1) << 31) + "\x01"));
}

TEST(CodedInputStreamLimits, PushLimitKeepsTheTighterLimit) {
  const uint8 data[10] = {0};
  CodedInputStream input(data, sizeof(data));
  CodedInputStream::Limit outer = input.PushLimit(4);
  EXPECT_EQ(4, input.BytesUntilLimit());
  // A negative length adds no limit, so the outer 4 stays in force.
  CodedInputStream::Limit inner = input.PushLimit(-1);
  EXPECT_EQ(4, input.BytesUntilLimit());
  input.PopLimit(inner);
  // 8 bytes from position 0 reaches past the outer limit of 4, so the nearer limit is kept.
  CodedInputStream::Limit wider = input.PushLimit(8);
  EXPECT_EQ(4, input.BytesUntilLimit());
  // The Skip fails because 5 bytes pass the limit, yet the position still moves up to the limit,
  // as the 6 checked after the pops shows.
  EXPECT_FALSE(input.Skip(5));
  input.PopLimit(wider);
  input.PopLimit(outer);
  // With every pushed limit popped, an array-built stream is bounded by its own 10 bytes: 10 - 4 =
  // 6.
  EXPECT_EQ(6, input.BytesUntilLimit());
}

TEST(CodedInputStreamEnds, CleanEndsAndFalseEnds) {
  struct Case {
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {S(""), true},
      {S("\x08\x01"), true},
      {S("\x08\x01\x00"), false},      // a zero tag is not a clean end
      {S("\x08\x01\x0c"), false},      // an end-group tag at the top level
      {S("\x08\x81"), false},          // ends inside a varint
      {S("\x41\x01\x02"), false},      // ends inside a fixed64 (field 8)
      {S("\x12\x03\x61"), false},      // ends inside a string
      {S("\x1a\x05\x08\x01"), false},  // child longer than the message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TestRecord record;
    EXPECT_EQ(c.parses, record.ParseFromString(c.bytes));
  }
  // Fields before the failure stay.
  TestRecord record;
  // "\x08\x07" sets id 7, then a string declared as 3 bytes has only one. The parse fails, but id
  // keeps the value it already read.
  EXPECT_FALSE(record.ParseFromString(std::string("\x08\x07\x12\x03\x61", 5)));
  EXPECT_EQ(7, record.id());
}

TEST(CodedInputStreamVarints, ElevenByteVarintFailsAsValueAndAsTag) {
  const std::string eleven(10, '\xff');
  // Ten 0xff bytes and a final 0x01 make an eleven-byte varint, one byte more than a 64-bit value
  // can take.
  const std::string bytes = "\x08" + eleven + "\x01";
  {
    CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_EQ(8u, input.ReadTag());
    uint64 value;
    EXPECT_FALSE(input.ReadVarint64(&value));
  }
  {
    CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()) + 1, bytes.size() - 1);
    // Read as a tag, the overlong varint gives 0, the same value as a clean end.
    // ConsumedEntireMessage tells the two apart by returning false here.
    EXPECT_EQ(0u, input.ReadTag());
    EXPECT_FALSE(input.ConsumedEntireMessage());
  }
  // Ten bytes are the most a varint may take: all 64 bits set.
  const std::string ten = "\x08" + std::string(9, '\xff') + "\x01";
  CodedInputStream input(reinterpret_cast<const uint8*>(ten.data()), ten.size());
  ASSERT_EQ(8u, input.ReadTag());
  uint64 value = 0;
  ASSERT_TRUE(input.ReadVarint64(&value));
  EXPECT_EQ(~uint64(0), value);
}

TEST(CodedInputStreamVarints, ValuesAcrossBufferBoundaries) {
  // Every width, read one byte per buffer so the slow paths join buffers.
  for (int shift = 0; shift < 64; shift += 7) {
    const uint64 expected = (uint64(1) << shift) | 1;
    // Tag 0x0d is field 1 with wire type 5 (fixed32), read back as tag 13; its four bytes are
    // little-endian, giving 0x12345678.
    const std::string bytes = "\x08" + Varint(expected) + "\x0d\x78\x56\x34\x12";
    ArrayInputStream stream(bytes.data(), bytes.size(), 1);
    CodedInputStream input(&stream);
    ASSERT_EQ(8u, input.ReadTag());
    uint64 value;
    ASSERT_TRUE(input.ReadVarint64(&value));
    EXPECT_EQ(expected, value);
    ASSERT_EQ(13u, input.ReadTag());
    uint32 fixed;
    ASSERT_TRUE(input.ReadLittleEndian32(&fixed));
    EXPECT_EQ(0x12345678u, fixed);
    // At the end of the data, ReadTag returns 0 and ConsumedEntireMessage is true: a clean end.
    EXPECT_EQ(0u, input.ReadTag());
    EXPECT_TRUE(input.ConsumedEntireMessage());
  }
}

TEST(CodedInputStreamVarints, EveryWidthDecodedInPlace) {
  struct Case {
    std::string bytes;
    uint64 value;
  };
  std::vector<Case> cases;
  for (int width = 1; width <= 10; ++width) {
    // Every bit of every byte set, and only the top bit of each.
    const uint64 ones = width * 7 >= 64 ? ~uint64(0) : (uint64(1) << (width * 7)) - 1;
    cases.push_back({Varint(ones), ones});
    // top is the lowest value of each width: width 2 gives 1 << 7 = 128, encoded "\x80\x01". Width
    // 10 is capped at bit 63.
    const uint64 top = uint64(1) << (width * 7 - 7 < 63 ? width * 7 - 7 : 63);
    cases.push_back({Varint(top), top});
  }
  // The tenth byte brings bit 63 alone; its higher bits fall off.
  cases.push_back({std::string(9, '\x80') + "\x7f", uint64(1) << 63});
  // The tenth byte's 0x02 would be bit 64, so it is dropped and the value is 0.
  cases.push_back({std::string(9, '\x80') + "\x02", 0});
  // A two-byte encoding of zero that is longer than needed is still accepted.
  cases.push_back({std::string("\x80\x00", 2), 0});
  for (const Case& c : cases) {
    // With ten bytes or more buffered after the varint, and with the varint
    // last in the buffer.
    for (const std::string& bytes : {c.bytes + std::string(10, '\x01'), c.bytes}) {
      CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
      uint64 value = 12345;
      ASSERT_TRUE(input.ReadVarint64(&value));
      EXPECT_EQ(c.value, value) << bytes.size();
      EXPECT_EQ(static_cast<int>(c.bytes.size()), input.CurrentPosition());
      CodedInputStream narrow(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
      uint32 value32 = 12345;
      ASSERT_TRUE(narrow.ReadVarint32(&value32));
      // ReadVarint32 accepts varints of every width here and keeps only the low 32 bits.
      EXPECT_EQ(static_cast<uint32>(c.value), value32);
    }
  }
}

TEST(CodedInputStreamStreams, DestructionLeavesTheStreamAfterTheLastByteRead) {
  const std::string bytes = "\x08\x96\x01rest";
  // Two-byte buffers: the tag and the two-byte varint 150 take 3 bytes of the 4 the stream has
  // handed out.
  ArrayInputStream stream(bytes.data(), bytes.size(), 2);
  {
    CodedInputStream input(&stream);
    input.ReadTag();
    uint32 value;
    ASSERT_TRUE(input.ReadVarint32(&value));
  }
  // The destructor backed the stream up over the unread byte, so the stream's count is 3, not 4.
  EXPECT_EQ(3, stream.ByteCount());

  // A bounded parse stops at its limit and leaves the stream there.
  TestRecord record;
  record.set_id(5);
  // id 5 serializes to two bytes, and "\x08\x09" follows it. A bounded parse of 2 must keep 5 and
  // never see 9.
  const std::string two = record.SerializeAsString() + "\x08\x09";
  ArrayInputStream bounded(two.data(), two.size());
  TestRecord parsed;
  EXPECT_TRUE(parsed.ParseFromBoundedZeroCopyStream(&bounded, 2));
  EXPECT_EQ(5, parsed.id());
  EXPECT_EQ(2, bounded.ByteCount());
  ArrayInputStream short_stream(two.data(), 2);
  // Only 2 bytes exist where the bound asks for 3, so the parse fails.
  EXPECT_FALSE(parsed.ParseFromBoundedZeroCopyStream(&short_stream, 3));
}

TEST(CodedOutputStream, RunningOutOfRoomSetsTheErrorFlag) {
  uint8 buffer[3];
  ArrayOutputStream stream(buffer, sizeof(buffer));
  {
    CodedOutputStream output(&stream);
    // 1 << 28 needs a five-byte varint. Only the first three bytes fit, each 0x80 because the low
    // bits are zero, and then the error flag is set.
    output.WriteVarint32(1u << 28);
    EXPECT_TRUE(output.HadError());
  }
  EXPECT_EQ(0x80, buffer[0]);
  EXPECT_EQ(0x80, buffer[2]);

  TestRecord record;
  record.set_name("longer than three bytes");
  ArrayOutputStream small(buffer, sizeof(buffer));
  EXPECT_FALSE(record.SerializePartialToZeroCopyStream(&small));
}

TEST(CodedOutputStream, DestructionGivesBackTheUnusedBuffer) {
  std::string target;
  {
    korvane::wyreform::io::StringOutputStream stream(&target);
    CodedOutputStream output(&stream);
    output.WriteVarint32(300);
    EXPECT_EQ(2, output.ByteCount());
  }
  // 300 encodes as AC 02. The stream's unused buffer is given back on destruction, so target holds
  // only those two bytes.
  EXPECT_EQ("\xac\x02", target);
}

}  // namespace
