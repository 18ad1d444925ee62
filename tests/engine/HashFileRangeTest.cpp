#include "Core/upload/HashFileRange.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

std::string Reference(const std::string& seed, const std::string& bytes) {
  std::string input = seed + bytes;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

class HashFileRangeTest : public testing::Test {
 protected:
  HashFileRangeTest() {
    // Longer than two read blocks, with bytes that differ per position.
    for (int i = 0; i < 70000; ++i) _content.push_back(static_cast<char>((i * 7919) >> 3));
    std::ofstream(_folder.File("audio.bin"), std::ios::binary) << _content;
  }

  std::string Hash(uint64_t offset, uint64_t length, const std::string& seed, bool* ok) {
    unsigned char digest[32] = {};
    *ok = HashFileRange(QelFilePath(_folder.File("audio.bin").c_str()), offset, length,
                        reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
  }

  TempFolder _folder;
  std::string _content;
};

TEST_F(HashFileRangeTest, DigestIsSeedThenExactlyTheRange) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    std::string seed;
  } cases[] = {
      {0, 70000, "seed"},          // the whole file, over three blocks
      {100, 32768, "\x01\x02"},    // exactly one block, not aligned
      {32768, 32769, "s"},         // one byte into a third block
      {69999, 1, ""},              // the last byte, no seed
      {500, 0, "only the seed"},   // an empty range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    bool ok = false;
    std::string digest = Hash(c.offset, c.length, c.seed, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(digest, Reference(c.seed, _content.substr(c.offset, c.length)));
  }
}

// An answer over fewer bytes than asked would be refused by the service and
// looks like a wrong file: the hash fails instead.
TEST_F(HashFileRangeTest, RangeThatCannotBeReadWholeFails) {
  ExpectedErrors unreadable({"Cannot read ", "Cannot open "});
  TraceCapture capture;
  bool ok = true;
  Hash(69000, 1001, "seed", &ok);
  EXPECT_FALSE(ok) << "range past the end";
  Hash(80000, 10, "seed", &ok);
  EXPECT_FALSE(ok) << "range starting past the end";

  unsigned char digest[32];
  EXPECT_FALSE(HashFileRange(QelFilePath(_folder.File("missing.bin").c_str()), 0, 10, nullptr, 0, digest));
  // A folder opens but cannot be read.
  ASSERT_EQ(mkdir(_folder.File("folder.bin").c_str(), 0700), 0);
  EXPECT_FALSE(HashFileRange(QelFilePath(_folder.File("folder.bin").c_str()), 0, 10, nullptr, 0, digest));
  EXPECT_GE(capture.Count("content hash"), 4u);
}

}  // namespace
