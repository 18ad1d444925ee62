/*
 * Tests the extension set, which holds extension values by field number and encodes them in the
 * wire format. Tests set, clear and read values; check sizes and encoded bytes; parse encoded
 * input through a finder for one containing type, with a skipper taking fields that don't fit; and
 * cover message-set items, merge, swap and clear, and misuse that must be fatal. Registrations are
 * global and go through RegisterOnce, which every parsing test calls first. Every serialisation is
 * preceded by a size computation, because the serialiser reads the sizes that computation caches.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/wire_format.h"
#include "tests/wyreform/TestRecord.h"

namespace {

using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::uint8;
using korvane::wyreform::internal::ExtensionSet;
using korvane::wyreform::internal::UnknownFieldSetFieldSkipper;
using korvane::wyreform::internal::WireFormatLite;
using korvane::wyreform::io::CodedInputStream;
using korvane::wyreform::io::CodedOutputStream;

// N counts the literal's closing NUL, so N - 1 bytes are kept; the length constructor also keeps
// embedded "\x00" bytes, where a plain C-string constructor would stop at the first one. For
// example, S("\x00") is a one-byte string.
template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

const TestRecord& Container() {
  // A function-local static gives one object for the whole program; every registration, finder and
  // message prototype in this file uses its address.
  static const TestRecord container;
  return container;
}

// Validity check for the enum extensions: only 0, 1 and 2 pass, so the value 99 that the enum test
// expects in the unknown set fails it.
bool SmallEnum(int value) { return value >= 0 && value < 3; }

// Extensions of Container(): 1000 packed int32, 1001 int32, 1002 packed
// enum, 1003 enum, 1004 message, 1005 repeated string, 1006 group.
void RegisterOnce() {
  // A static initialised by a lambda runs the registrations once per process, so several tests can
  // call RegisterOnce; a second registration of the same number is fatal, as the death test shows.
  static bool done = [] {
    // The two flags after the type are repeated and then packed, as the list above shows: 1005 is
    // repeated but not packed.
    ExtensionSet::RegisterExtension(&Container(), 1000, WireFormatLite::TYPE_INT32, true, true);
    ExtensionSet::RegisterExtension(&Container(), 1001, WireFormatLite::TYPE_INT32, false, false);
    ExtensionSet::RegisterEnumExtension(&Container(), 1002, WireFormatLite::TYPE_ENUM, true, true,
                                        &SmallEnum);
    ExtensionSet::RegisterEnumExtension(&Container(), 1003, WireFormatLite::TYPE_ENUM, false,
                                        false, &SmallEnum);
    // The prototype is Container() itself, so the stored message is a TestRecord, and the tests
    // can static_cast GetMessage results to it.
    ExtensionSet::RegisterMessageExtension(&Container(), 1004, WireFormatLite::TYPE_MESSAGE,
                                           false, false, &Container());
    ExtensionSet::RegisterExtension(&Container(), 1005, WireFormatLite::TYPE_STRING, true, false);
    ExtensionSet::RegisterMessageExtension(&Container(), 1006, WireFormatLite::TYPE_GROUP, false,
                                           false, &Container());
    return true;
  }();
  (void)done;
}

std::string Serialize(const ExtensionSet& set) {
  // The result is discarded; the call is made for the sizes it caches, which
  // SerializeWithCachedSizes then reads.
  set.ByteSize();
  std::string out;
  {
    // The inner scope ends both streams before out is returned, so anything they do to out on
    // destruction has already happened.
    korvane::wyreform::io::StringOutputStream stream(&out);
    CodedOutputStream output(&stream);
    // The bounds enclose every extension number used in this file, 1000 to 1008.
    set.SerializeWithCachedSizes(1000, 536870912, &output);
  }
  return out;
}

// Parses every field of `bytes` into `set`, keeping what it does not take.
bool ParseAll(const std::string& bytes, ExtensionSet* set, UnknownFieldSet* unknown) {
  CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  // The finder only recognises numbers registered for Container(), so RegisterOnce must have run
  // for any extension to be taken.
  korvane::wyreform::internal::GeneratedExtensionFinder finder(&Container());
  UnknownFieldSetFieldSkipper skipper(unknown);
  // ReadTag gives zero at the end of input, which ends the loop; ConsumedEntireMessage then tells
  // a clean end apart from a stop in the middle of a field.
  while (korvane::wyreform::uint32 tag = input.ReadTag()) {
    // A false result means malformed input; fields that are unknown or don't fit go to the skipper
    // and still return true, as the misfit case shows.
    if (!set->ParseField(tag, &input, &finder, &skipper)) return false;
  }
  return input.ConsumedEntireMessage();
}

TEST(ExtensionSet, SetClearAndSetAgain) {
  ExtensionSet set;
  set.SetInt32(1001, WireFormatLite::TYPE_INT32, 5, NULL);
  EXPECT_TRUE(set.Has(1001));
  set.ClearExtension(1001);
  EXPECT_FALSE(set.Has(1001));
  // A cleared extension reads as the caller's default, here -3, and adds nothing to the size or
  // the output.
  EXPECT_EQ(-3, set.GetInt32(1001, -3));
  EXPECT_EQ(0, set.ByteSize());
  EXPECT_EQ("", Serialize(set));
  // The tag is 1001 << 3 = 8008, which is between 128 and 16383 and so takes two 7-bit groups; -1
  // is sign-extended to 64 bits, and 64 bits need ten 7-bit groups.
  set.SetInt32(1001, WireFormatLite::TYPE_INT32, -1, NULL);
  EXPECT_TRUE(set.Has(1001));
  // A negative int32 takes ten bytes; tag 1001 << 3 takes two.
  EXPECT_EQ(12, set.ByteSize());
  // Asking for the size of a number that was never set gives 0 rather than failing.
  EXPECT_EQ(0, set.ExtensionSize(1002));
}

TEST(ExtensionSet, PackedAndGroupSizes) {
  ExtensionSet set;
  // Every add to 1000 passes packed = true; adding to it with the other flag is fatal, as the
  // death test shows.
  set.AddInt32(1000, WireFormatLite::TYPE_INT32, true, 1, NULL);
  set.AddInt32(1000, WireFormatLite::TYPE_INT32, true, 300, NULL);
  // Tag C2 3E, length 3, then 01 AC 02.
  EXPECT_EQ(S("\xc2\x3e\x03\x01\xac\x02"), Serialize(set));
  set.ClearExtension(1000);
  EXPECT_EQ(0, set.ByteSize());
  EXPECT_EQ("", Serialize(set));

  ExtensionSet group;
  // MutableMessage alone makes the group present, so it is written even though its body is empty.
  group.MutableMessage(1006, WireFormatLite::TYPE_GROUP, Container(), NULL);
  // Start and end tags of two bytes each, empty body.
  EXPECT_EQ(4, group.ByteSize());
  EXPECT_EQ(S("\xf3\x3e\xf4\x3e"), Serialize(group));
}

TEST(ExtensionSet, ParsesRegisteredExtensionsAndSkipsMisfits) {
  RegisterOnce();
  ExtensionSet set;
  UnknownFieldSet unknown;
  // 1000 packed [1, 2]; 1001 = 7; 1004 = {id 5}; 1005 ["a", "b"].
  const std::string bytes = S("\xc2\x3e\x02\x01\x02" "\xc8\x3e\x07" "\xe2\x3e\x02\x08\x05"
                              "\xea\x3e\x01" "a" "\xea\x3e\x01" "b");
  ASSERT_TRUE(ParseAll(bytes, &set, &unknown));
  EXPECT_TRUE(unknown.empty());
  EXPECT_EQ(2, set.ExtensionSize(1000));
  EXPECT_EQ(2, set.GetRepeatedInt32(1000, 1));
  EXPECT_EQ(7, set.GetInt32(1001, 0));
  EXPECT_EQ(5, static_cast<const TestRecord&>(set.GetMessage(1004, Container())).id());
  EXPECT_EQ("b", set.GetRepeatedString(1005, 1));
  // The parsed set serialises back to the exact input: the fields come out in rising number order,
  // and 1000 is packed again.
  EXPECT_EQ(bytes, Serialize(set));

  // The packed extension unpacked, the unpacked one packed, an unknown
  // number: all three go to the skipper and leave the set alone.
  ExtensionSet misfits;
  UnknownFieldSet kept;
  ASSERT_TRUE(ParseAll(S("\xc0\x3e\x01" "\xca\x3e\x01\x07" "\xd0\x3f\x01"), &misfits, &kept));
  EXPECT_EQ(0, misfits.ExtensionSize(1000));
  EXPECT_FALSE(misfits.Has(1001));
  EXPECT_EQ(3, kept.field_count());
}

TEST(ExtensionSet, EnumValuesOutsideTheEnumGoToTheSkipperPackedOrNot) {
  RegisterOnce();
  ExtensionSet set;
  UnknownFieldSet unknown;
  // The packed record keeps its in-range values and sends the out-of-range one to the skipper
  // under 1002; the unpacked 1003 value is refused whole. The 1002 entry is first among the
  // unknown fields because it is parsed first.
  ASSERT_TRUE(ParseAll(S("\xd2\x3e\x03\x01\x63\x02" "\xd8\x3e\x63"), &set, &unknown));
  ASSERT_EQ(2, set.ExtensionSize(1002));
  EXPECT_EQ(2, set.GetRepeatedEnum(1002, 1));
  EXPECT_FALSE(set.Has(1003));
  ASSERT_EQ(2, unknown.field_count());
  EXPECT_EQ(1002, unknown.field(0).number());
  EXPECT_EQ(99u, unknown.field(0).varint());
  EXPECT_EQ(1003, unknown.field(1).number());
}

TEST(ExtensionSet, MessageSetItemsInEitherOrder) {
  RegisterOnce();
  // Item: type id 1004 (EC 07) and message {id 5}, in both orders.
  const std::string id_first = S("\x0b\x10\xec\x07\x1a\x02\x08\x05\x0c");
  const std::string message_first = S("\x0b\x1a\x02\x08\x05\x10\xec\x07\x0c");
  for (const std::string& bytes : {id_first, message_first}) {
    ExtensionSet set;
    CodedInputStream input(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_TRUE(set.ParseMessageSet(&input, &Container()));
    EXPECT_EQ(5, static_cast<const TestRecord&>(set.GetMessage(1004, Container())).id());
    set.MessageSetByteSize();
    std::string out;
    {
      korvane::wyreform::io::StringOutputStream stream(&out);
      CodedOutputStream output(&stream);
      set.SerializeMessageSetWithCachedSizes(&output);
    }
    // Both orders serialise with the type id first, so each one gives id_first.
    EXPECT_EQ(id_first, out);
  }
  ExtensionSet unclosed;
  const std::string open_item = S("\x0b\x10\xec\x07");
  CodedInputStream input(reinterpret_cast<const uint8*>(open_item.data()), open_item.size());
  // An item whose end tag never comes makes the whole parse fail.
  EXPECT_FALSE(unclosed.ParseMessageSet(&input, &Container()));
}

TEST(ExtensionSet, MergeSwapAndClearKeepRecords) {
  ExtensionSet source;
  // None of these numbers need registration: each call passes the type, and merge, swap and clear
  // work without a finder.
  source.AddInt32(1000, WireFormatLite::TYPE_INT32, true, 4, NULL);
  source.AddString(1005, WireFormatLite::TYPE_STRING, "s", NULL);
  static_cast<TestRecord*>(
      source.AddMessage(1007, WireFormatLite::TYPE_MESSAGE, Container(), NULL))->set_id(9);
  source.SetDouble(1008, WireFormatLite::TYPE_DOUBLE, 2.5, NULL);
  ExtensionSet target;
  target.MergeFrom(source);
  // Merging twice appends the repeated 1000 and 1007 values, giving two of each, but overwrites
  // the singular double, which stays 2.5.
  target.MergeFrom(source);
  EXPECT_EQ(2, target.ExtensionSize(1000));
  EXPECT_EQ(2, target.ExtensionSize(1007));
  EXPECT_EQ(9, static_cast<const TestRecord&>(target.GetRepeatedMessage(1007, 1)).id());
  EXPECT_EQ(2.5, target.GetDouble(1008, 0));
  source.ByteSize();
  // 1000 is the lowest number present, so its packed record, holding the single value 4, comes
  // first.
  EXPECT_EQ(S("\xc2\x3e\x01\x04"), Serialize(source).substr(0, 4));

  ExtensionSet other;
  other.Swap(&target);
  EXPECT_EQ(2, other.ExtensionSize(1000));
  // Swap moves the contents both ways, so the previously empty set leaves target empty.
  EXPECT_EQ(0, target.ExtensionSize(1000));
  other.Clear();
  EXPECT_EQ(0, other.ExtensionSize(1007));
  // Cleared messages are reused by the next add.
  EXPECT_NE(nullptr, other.AddMessage(1007, WireFormatLite::TYPE_MESSAGE, Container(), NULL));
  EXPECT_TRUE(other.IsInitialized());
}

// EXPECT_DEATH runs each statement in a child process, so the registrations of 2000 never reach
// this process's registry.
TEST(ExtensionSetDeathTest, MisuseIsFatal) {
  ExtensionSet set;
  EXPECT_DEATH(set.GetRepeatedInt32(1000, 0),
               "CHECK failed: iter != extensions_.end\\(\\): Index out-of-bounds \\(field is "
               "empty\\)\\.");
  set.AddInt32(1000, WireFormatLite::TYPE_INT32, true, 1, NULL);
  EXPECT_DEATH(set.AddInt32(1000, WireFormatLite::TYPE_INT32, false, 1, NULL),
               "CHECK failed: \\(extension->is_packed\\) == \\(packed\\): ");
  EXPECT_DEATH(
      {
        ExtensionSet::RegisterExtension(&Container(), 2000, WireFormatLite::TYPE_INT32, false,
                                        false);
        ExtensionSet::RegisterExtension(&Container(), 2000, WireFormatLite::TYPE_INT32, false,
                                        false);
      },
      "Multiple extension registrations for type \"brellow.test.TestRecord\", field number "
      "2000\\.");
}

}  // namespace
