/*
 * Tests how fields a message does not know are kept and written back. TestRecord stores them in
 * read order and writes them after its known fields. UnknownFieldSet parses and writes groups,
 * rejects a group closed by another field's end tag, keeps its contents when a merge fails and
 * copies groups deeply on MergeFrom. It also writes MessageSet items the same way through the
 * stream, array and size functions. WriteSet serializes a set to a string for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"
#include "tests/wyreform/TestRecord.h"

namespace {

using korvane::wyreform::UnknownField;
using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::uint8;
using korvane::wyreform::internal::WireFormat;

template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// The inner braces end the coded and string streams before out is returned, so their destructors
// finish writing into it.
std::string WriteSet(const UnknownFieldSet& set) {
  std::string out;
  {
    korvane::wyreform::io::StringOutputStream stream(&out);
    korvane::wyreform::io::CodedOutputStream output(&stream);
    WireFormat::SerializeUnknownFields(set, &output);
  }
  return out;
}

TEST(UnknownFields, KeptInReadOrderAfterTheKnownFieldsAndWrittenBackByteForByte) {
  // Field 19 (varint), field 17 (fixed32), the known id, field 30 as a
  // group holding a varint and a string, field 26 (fixed64).
  const std::string unknown_head = S("\x98\x01\x05" "\x8d\x01\x01\x02\x03\x04");
  const std::string known = S("\x08\x07");
  const std::string unknown_tail =
      S("\xf3\x01\x08\x96\x01\x12\x02hi\xf4\x01" "\xd1\x01\x01\x02\x03\x04\x05\x06\x07\x08");
  TestRecord record;
  // The known id sits between unknown fields in the input. Parsing keeps the four unknown fields
  // in their read order.
  ASSERT_TRUE(record.ParseFromString(unknown_head + known + unknown_tail));
  EXPECT_EQ(7, record.id());
  ASSERT_EQ(4, record.unknown_fields().field_count());
  EXPECT_EQ(19, record.unknown_fields().field(0).number());
  EXPECT_EQ(17, record.unknown_fields().field(1).number());
  const UnknownField& group = record.unknown_fields().field(2);
  ASSERT_EQ(UnknownField::TYPE_GROUP, group.type());
  ASSERT_EQ(2, group.group().field_count());
  EXPECT_EQ(150u, group.group().field(0).varint());
  EXPECT_EQ("hi", group.group().field(1).length_delimited());

  // Written back, the known field comes first and the unknown bytes follow unchanged, so only the
  // order differs from the input.
  const std::string expected = known + unknown_head + unknown_tail;
  EXPECT_EQ(expected, record.SerializeAsString());
  EXPECT_EQ(static_cast<int>(expected.size()), record.ByteSize());
  std::string through_stream;
  {
    korvane::wyreform::io::StringOutputStream stream(&through_stream);
    korvane::wyreform::io::CodedOutputStream output(&stream);
    // SerializeWithCachedSizes uses the sizes cached by ByteSize, so ByteSize is called first.
    record.ByteSize();
    record.SerializeWithCachedSizes(&output);
  }
  EXPECT_EQ(expected, through_stream);
}

TEST(UnknownFields, RedundantVarintBytesAreWrittenShorter) {
  UnknownFieldSet set;
  ASSERT_TRUE(set.ParseFromString(S("\xa0\x01\x85\x80\x00")));
  // The varint is stored as its value, so writing it back uses the shortest encoding rather than
  // the bytes that were read.
  EXPECT_EQ(S("\xa0\x01\x05"), WriteSet(set));
}

TEST(UnknownFields, EnumValuesOutsideTheEnumSurviveARoundTrip) {
  TestRecord record;
  // kind = 99 unpacked; kinds packed [1, 99, 2].
  ASSERT_TRUE(record.ParseFromString(S("\x28\x63" "\x32\x03\x01\x63\x02")));
  // The out-of-range kind is not set. It goes to the unknown fields ahead of the packed one, in
  // read order, while the known kinds keep their order.
  EXPECT_FALSE(record.has_kind());
  ASSERT_EQ(2, record.kinds().size());
  EXPECT_EQ(2, record.kinds().Get(1));
  ASSERT_EQ(2, record.unknown_fields().field_count());
  EXPECT_EQ(5, record.unknown_fields().field(0).number());
  EXPECT_EQ(6, record.unknown_fields().field(1).number());
  EXPECT_EQ(99u, record.unknown_fields().field(1).varint());
  // Known kinds packed, then the unknown values as varints.
  EXPECT_EQ(S("\x32\x02\x01\x02" "\x28\x63" "\x30\x63"), record.SerializeAsString());

  // A negative number outside the enum keeps its ten-byte form.
  ASSERT_TRUE(record.ParseFromString(S("\x32\x0a\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")));
  EXPECT_EQ(S("\x30\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"), record.SerializeAsString());
}

TEST(UnknownFields, GroupsMustCloseWithTheirOwnEndTag) {
  UnknownFieldSet set;
  ASSERT_TRUE(set.ParseFromString(S("\x2b\x08\x01\x2c")));
  ASSERT_EQ(1, set.field_count());
  EXPECT_EQ(S("\x2b\x08\x01\x2c"), WriteSet(set));
  // The same group closed by a different end tag fails to parse.
  EXPECT_FALSE(set.ParseFromString(S("\x2b\x08\x01\x34")));
}

TEST(UnknownFields, AFailedMergeLeavesTheSetAsItWas) {
  UnknownFieldSet set;
  set.AddVarint(1, 1);
  const std::string bytes = S("\x10\x02\x1a\x05\x61");  // a field, then a cut string
  korvane::wyreform::io::CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()),
                                                bytes.size());
  // The first field is complete but the string after it is cut short. The merge fails, and the set
  // still holds only its one earlier field.
  EXPECT_FALSE(set.MergeFromCodedStream(&input));
  ASSERT_EQ(1, set.field_count());
  EXPECT_EQ(1u, set.field(0).varint());

  // ParseFromString replaces the contents rather than appending, so the set again holds one field.
  ASSERT_TRUE(set.ParseFromString(S("\x08\x96\x01")));
  ASSERT_EQ(1, set.field_count());
  EXPECT_EQ(1, set.field(0).number());
  EXPECT_EQ(150u, set.field(0).varint());
}

TEST(UnknownFields, MergeCopiesGroupsDeeply) {
  UnknownFieldSet source;
  source.AddGroup(5)->AddLengthDelimited(1, "inner");
  UnknownFieldSet copy;
  copy.AddFixed32(2, 7);
  copy.MergeFrom(source);
  ASSERT_EQ(2, copy.field_count());
  // Changing the copy's nested string must leave the source untouched, which shows the group was
  // copied rather than shared.
  copy.mutable_field(1)->mutable_group()->mutable_field(0)->mutable_length_delimited()->assign("x");
  EXPECT_EQ("inner", source.field(0).group().field(0).length_delimited());

  UnknownFieldSet other;
  // Swap leaves copy with other's former, empty contents.
  other.Swap(&copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(2, other.field_count());
  other.Clear();
  EXPECT_TRUE(other.empty());
  EXPECT_GT(source.SpaceUsedExcludingSelf(), 0);
}

TEST(UnknownFields, MessageSetItems) {
  UnknownFieldSet set;
  set.AddVarint(1, 1);
  set.AddLengthDelimited(100, "ab");
  const std::string expected = S("\x0b\x10\x64\x1a\x02" "ab" "\x0c");
  std::string out;
  {
    korvane::wyreform::io::StringOutputStream stream(&out);
    korvane::wyreform::io::CodedOutputStream output(&stream);
    WireFormat::SerializeUnknownMessageSetItems(set, &output);
  }
  // The stream writer, the array writer and the size function are each checked against the same
  // bytes, so all three must agree.
  EXPECT_EQ(expected, out);
  uint8 buffer[32];
  uint8* end = WireFormat::SerializeUnknownMessageSetItemsToArray(set, buffer);
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(buffer), end - buffer));
  EXPECT_EQ(static_cast<int>(expected.size()), WireFormat::ComputeUnknownMessageSetItemsSize(set));
}

TEST(UnknownFieldsDeathTest, ReadingAnotherTypeIsFatal) {
  UnknownFieldSet set;
  set.AddFixed32(1, 1);
  // Reading a value as a type other than the one stored fails a CHECK.
  EXPECT_DEATH(set.field(0).varint(), "CHECK failed: \\(type_\\) == \\(TYPE_VARINT\\): ");
}

}  // namespace
