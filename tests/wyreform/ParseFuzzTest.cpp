// A bounded mutation loop over the parsers: a few seconds of mutated
// encodings, every one of which must parse or fail cleanly (the sanitizer
// build turns any overread, leak or undefined behaviour into a failure),
// and whatever parses must serialise to bytes that parse to the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "tests/wyreform/TestRecord.h"

namespace {

// The seed covers negative and large varints, nested children, repeated and packed values,
// fixed-width fields and unknown fields of every wire kind, including a group, so that mutations
// start from each kind of field.
std::string SeedEncoding() {
  TestRecord record;
  record.set_id(-7);
  record.set_name("seed record");
  record.mutable_child()->set_id(3);
  record.mutable_child()->mutable_child()->set_name("grandchild");
  for (int v : {0, 1, 300, -1, 1 << 30}) record.values().Add(v);
  record.set_kind(2);
  record.kinds().Add(1);
  record.kinds().Add(0);
  record.set_delta(-123456789);
  record.set_stamp(0x0102030405060708ULL);
  record.set_score(2.5);
  for (int i = 0; i < 3; i++) record.items().Add()->set_name("item");
  korvane::wyreform::UnknownFieldSet* unknown = record.mutable_unknown_fields();
  unknown->AddVarint(20, 5);
  unknown->AddFixed32(21, 0xdeadbeef);
  unknown->AddFixed64(22, 1);
  unknown->AddLengthDelimited(23, "payload");
  unknown->AddGroup(24)->AddVarint(1, 150);
  return record.SerializeAsString();
}

// Applies one of six edits: flip one bit, overwrite a byte from the table, insert a byte from the
// table, erase a byte, truncate, or copy a slice of up to 15 bytes to another place. pos_dist is
// fixed from the size before the edit, and the size > 0 guards keep every index in range.
void Mutate(std::mt19937* rng, std::string* bytes) {
  static const char kInteresting[] = {'\x00', '\x7f', '\x80', '\xff', '\x0c', '\x13', '\x14',
                                      '\x1a', '\x22', '\x0e', '\x0f'};
  std::uniform_int_distribution<int> op_dist(0, 5);
  const size_t size = bytes->size();
  std::uniform_int_distribution<size_t> pos_dist(0, size == 0 ? 0 : size - 1);
  switch (op_dist(*rng)) {
    case 0:
      if (size > 0) (*bytes)[pos_dist(*rng)] ^= static_cast<char>(1 << ((*rng)() % 8));
      break;
    case 1:
      if (size > 0) (*bytes)[pos_dist(*rng)] = kInteresting[(*rng)() % sizeof(kInteresting)];
      break;
    case 2:
      bytes->insert(bytes->begin() + (size == 0 ? 0 : pos_dist(*rng)),
                    kInteresting[(*rng)() % sizeof(kInteresting)]);
      break;
    case 3:
      if (size > 0) bytes->erase(pos_dist(*rng), 1);
      break;
    case 4:
      if (size > 0) bytes->resize(pos_dist(*rng));
      break;
    case 5:
      if (size > 0) {
        size_t from = pos_dist(*rng);
        // from is at most size - 1, so the slice holds at least zero bytes and never runs past the
        // end.
        size_t length = std::min<size_t>((*rng)() % 16, size - from);
        bytes->insert(pos_dist(*rng), bytes->substr(from, length));
      }
      break;
  }
}

TEST(ParseFuzz, MutatedEncodingsParseOrFailCleanly) {
  // A fixed seed makes the sequence of mutations repeatable; how far the loop gets still depends
  // on machine speed because of the deadline.
  std::mt19937 rng(20261213);
  const std::string seed = SeedEncoding();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int iterations = 0;
  int parsed_count = 0;
  TestRecord record;
  TestRecord reparsed;
  korvane::wyreform::UnknownFieldSet set;
  // The loop stops at the deadline or after 300000 iterations, whichever comes first.
  while (std::chrono::steady_clock::now() < deadline && iterations < 300000) {
    std::string bytes = seed;
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < rounds; i++) Mutate(&rng, &bytes);
    ++iterations;

    // Parsing into a message that already holds fields exercises reuse.
    const bool parsed = record.ParsePartialFromString(bytes);
    // The result is ignored: the unknown-field parser only has to finish without failing the
    // sanitizer.
    set.ParseFromString(bytes);
    // Buffers of 1 to 7 bytes split fields across buffer edges, and the result must agree with the
    // parse from one flat string.
    korvane::wyreform::io::ArrayInputStream stream(bytes.data(), bytes.size(),
                                                   1 + static_cast<int>(rng() % 7));
    EXPECT_EQ(parsed, reparsed.ParsePartialFromZeroCopyStream(&stream));
    if (!parsed) continue;
    ++parsed_count;
    // The check is a fixed point after one round trip, not equality with the input: a mutated
    // input may hold encodings that serialise differently.
    const std::string once = record.SerializePartialAsString();
    ASSERT_TRUE(reparsed.ParsePartialFromString(once)) << testing::PrintToString(bytes);
    ASSERT_EQ(once, reparsed.SerializePartialAsString()) << testing::PrintToString(bytes);
  }
  // These checks make sure the loop did real work and that some mutations still parsed.
  EXPECT_GT(iterations, 1000);
  EXPECT_GT(parsed_count, 0);
}

// Message sets through the extension set: items with the type id before
// or after the message, unknown ids, ordinary fields between items.
TEST(ParseFuzz, MutatedMessageSetsParseOrFailCleanly) {
  static const TestRecord container;
  // Registered on this local container, whose message values are TestRecords like the body below.
  korvane::wyreform::internal::ExtensionSet::RegisterMessageExtension(
      &container, 1004, korvane::wyreform::internal::WireFormatLite::TYPE_MESSAGE, false, false,
      &container);
  TestRecord body;
  body.set_id(3);
  body.set_name("in an item");
  // An unknown group inside the item body makes the message-set parser skip nested content.
  body.mutable_unknown_fields()->AddGroup(40)->AddVarint(1, 2);
  const std::string item_body = body.SerializeAsString();
  std::string seed = "\x0b\x10\xec\x07\x1a";
  // The length is written as a single byte, which is valid only while the body is under 128 bytes.
  seed += static_cast<char>(item_body.size());
  seed += item_body + "\x0c";
  // A second item with the message before the type id, then an ordinary field after the items.
  seed += "\x0b\x1a\x02\x08\x05\x10\x63\x0c";
  seed += "\x08\x01";

  std::mt19937 rng(7);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int iterations = 0;
  int parsed_count = 0;
  while (std::chrono::steady_clock::now() < deadline && iterations < 100000) {
    std::string bytes = seed;
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < rounds; i++) Mutate(&rng, &bytes);
    ++iterations;
    korvane::wyreform::internal::ExtensionSet set;
    korvane::wyreform::io::CodedInputStream input(
        reinterpret_cast<const korvane::wyreform::uint8*>(bytes.data()), bytes.size());
    // Only sets that parsed are serialised, and what they serialise to must parse again.
    if (set.ParseMessageSet(&input, &container)) {
      ++parsed_count;
      set.MessageSetByteSize();
      std::string out;
      {
        korvane::wyreform::io::StringOutputStream stream(&out);
        korvane::wyreform::io::CodedOutputStream output(&stream);
        set.SerializeMessageSetWithCachedSizes(&output);
      }
      korvane::wyreform::internal::ExtensionSet again;
      korvane::wyreform::io::CodedInputStream reread(
          reinterpret_cast<const korvane::wyreform::uint8*>(out.data()), out.size());
      EXPECT_TRUE(again.ParseMessageSet(&reread, &container)) << testing::PrintToString(bytes);
    }
  }
  EXPECT_GT(iterations, 1000);
  EXPECT_GT(parsed_count, 0);
}

}  // namespace
