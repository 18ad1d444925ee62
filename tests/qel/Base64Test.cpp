/*
 * Tests Base64 encoding and the Lookup3 hashes. Buffer encoding must pad to groups of four
 * characters, and when line breaks are asked for it places CRLF after each 76-character line. File
 * encoding reads whole files up to 52428800 bytes and refuses empty, missing, oversized or
 * non-regular files; it traces the reason and leaves the output string untouched. The hash tests
 * check fixed results and that the word, little-endian, big-endian and two-result forms agree,
 * whatever the alignment.
 */
#include "Shared/QelOpt/Base64.h"
#include "Shared/QelOpt/Lookup3.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(Base64, EncodeBuffer) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(1, '\0'), "AA=="},
      {std::string(2, '\0'), "AAA="},
      {std::string(3, '\0'), "AAAA"},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
      {"\xFB\xEF", "++8="},
  };
  Base64 base64;
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the output is replaced, not appended to.
    std::string out = "stale";
    base64.EncodeBuffer(c.in.data(), c.in.size(), out, false);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  // 16 bytes are 5 full groups plus 1 byte, giving 24 characters that end in two padding signs; 32
  // bytes are 10 groups plus 2 bytes, giving 44 characters with one.
  base64.EncodeBuffer(std::string(16, '\x5a').data(), 16, out, false);
  EXPECT_EQ(out.size(), 24u);
  EXPECT_EQ(out.substr(22), "==");
  base64.EncodeBuffer(std::string(32, '\x5a').data(), 32, out, false);
  EXPECT_EQ(out.size(), 44u);
  EXPECT_EQ(out.substr(42), "o=");
}

TEST(Base64, LineBreaksFollowEvery76CharactersOfWholeGroups) {
  Base64 base64;
  std::string out;
  std::string data57(57, 'a'), data58(58, 'a');
  std::string line(76, ' ');
  for (size_t i = 0; i < 76; i += 4) line.replace(i, 4, "YWFh");

  // 57 bytes are 19 groups, exactly one 76-character line. With breaks on, even the last full line
  // gets CRLF; a 58th byte starts a new line after it.
  base64.EncodeBuffer(data57.data(), 57, out, true);
  EXPECT_EQ(out, line + "\r\n");
  base64.EncodeBuffer(data58.data(), 58, out, true);
  EXPECT_EQ(out, line + "\r\nYQ==");
  base64.EncodeBuffer(data57.data(), 57, out, false);
  EXPECT_EQ(out, line);
  base64.EncodeBuffer(data58.data(), 58, out, false);
  EXPECT_EQ(out, line + "YQ==");

  // 114 bytes fill exactly two lines, and each is followed by CRLF.
  std::string data114(114, 'a');
  base64.EncodeBuffer(data114.data(), 114, out, true);
  EXPECT_EQ(out, line + "\r\n" + line + "\r\n");
}

class Base64FileTest : public testing::Test {
 protected:
  // A file of `size` bytes: "a" repeated when small, sparse zeros when big.
  std::string WriteFile(const std::string& name, size_t size) {
    std::string path = _root + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    // Sizes up to 4096 are written as 'a' characters; larger files are created empty and then
    // extended by truncate, so their content is zero bytes.
    if (size <= 4096) fputs(std::string(size, 'a').c_str(), f);
    fclose(f);
    if (size > 4096) {
      EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    }
    return path;
  }

  // _folder must be declared before _root, because _root is initialized from it.
  TempFolder _folder;
  const std::string _root = _folder.Path();
};

TEST_F(Base64FileTest, EncodesWholeFilesUpToTheLimit) {
  Base64 base64;
  std::string out;
  ASSERT_TRUE(base64.Encode(QelFilePath(WriteFile("small", 58)), out));
  EXPECT_EQ(out.substr(76), "\r\nYQ==");

  ASSERT_TRUE(base64.Encode(QelFilePath(WriteFile("limit", 52428800)), out));
  // 52428800 bytes: 919803 lines of 57 bytes, then 29 bytes (9 groups and
  // a padded one) without a line break.
  EXPECT_EQ(out.size(), 919803u * 78 + 40);
  // Zero bytes encode as 'A'; the last two bytes form a padded group ending in one '='.
  EXPECT_EQ(out.substr(out.size() - 42), "\r\n" + std::string(39, 'A') + "=");

  TraceCapture capture;
  ExpectedErrors expected("File size bigger then the maximum attachment size");
  out = "kept";
  // One byte over the limit is refused and traced once, and the output keeps its earlier value.
  std::string over = WriteFile("over", 52428801);
  EXPECT_FALSE(base64.Encode(QelFilePath(over), out));
  EXPECT_EQ(capture.Count("File size bigger then the maximum attachment size. File= " + over +
                          ", Size=52428801, MaxSize=52428800. "),
            1u);
  EXPECT_EQ(out, "kept");
}

TEST_F(Base64FileTest, RefusesEmptyMissingAndUnreadableFiles) {
  Base64 base64;
  std::string out = "kept";
  TraceCapture capture;
  ExpectedErrors expected({"Unable to read file ", "Unable to open file "});
  std::string empty = WriteFile("empty", 0);
  // An empty file opens but fails the read, so it is traced as "Unable to read" rather than as an
  // open failure.
  EXPECT_FALSE(base64.Encode(QelFilePath(empty), out));
  EXPECT_EQ(capture.Count("Unable to read file " + empty), 1u);

  EXPECT_FALSE(base64.Encode(QelFilePath(_root + "/missing"), out));
  EXPECT_EQ(capture.Count("Unable to open file " + _root + "/missing"), 1u);

  // A folder is no regular file: it does not open, and the port layer says
  // why.
  EXPECT_FALSE(base64.Encode(QelFilePath(_root), out));
  EXPECT_EQ(out, "kept");
  // The count of two covers the missing file and the folder; only the folder adds the "not a
  // regular file" record.
  EXPECT_EQ(capture.Count("Unable to open file " + _root), 2u);
  EXPECT_EQ(capture.Count("not a regular file"), 1u);
  // The "not a regular file" record is logged at level 2; every other record is at level 3.
  for (const auto& r : capture.Records())
    EXPECT_EQ(r.level, r.message.find("not a regular file") != std::string::npos ? 2 : 3);
}

TEST(Lookup3, PublishedValues) {
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(hashlittle("", 0, 0x811c9dc5), 0x5fca5cb4u);
  EXPECT_EQ(hashlittle(text, 30, 0), 0x17770551u);
  EXPECT_EQ(hashlittle(text, 30, 1), 0xcd628161u);

  struct Pair {
    const char* key;
    size_t length;
    uint32_t c, b, expectC, expectB;
  };
  // hashlittle2 takes c and b as seeds and writes both results back. With b at 0, c matches
  // hashlittle seeded with the same c, as in the rows for seeds 0 and 1; changing b also changes
  // c.
  const Pair pairs[] = {
      {"", 0, 0, 0, 0xdeadbeef, 0xdeadbeef},
      {"", 0, 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
      {"", 0, 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
      {text, 30, 0, 0, 0x17770551, 0xce7226e6},
      {text, 30, 0, 1, 0xe3607cae, 0xbd371de4},
      {text, 30, 1, 0, 0xcd628161, 0x6cbea4b3},
  };
  for (const Pair& p : pairs) {
    uint32_t c = p.c, b = p.b;
    hashlittle2(p.key, p.length, &c, &b);
    EXPECT_EQ(c, p.expectC) << p.length << " " << p.c << " " << p.b;
    EXPECT_EQ(b, p.expectB);
  }
}

TEST(Lookup3, FormsAgreeAndAlignmentDoesNotMatter) {
  // Words in host (little-endian) order hash the same through the word and
  // the byte forms; hashbig reads the same bytes the other way round.
  const uint32_t words[] = {0x01020304, 0xa5a5a5a5, 0xdeadbeef, 0x00000001, 0x7f7f0000};
  for (size_t n = 0; n <= 5; ++n) {
    // On this little-endian host, n words hash the same as their 4n bytes, for n from 0 to 5.
    EXPECT_EQ(hashword(words, n, 7), hashlittle(words, 4 * n, 7)) << n;
    uint32_t wc = 3, wb = 9, lc = 3, lb = 9;
    hashword2(words, n, &wc, &wb);
    hashlittle2(words, 4 * n, &lc, &lb);
    EXPECT_EQ(wc, lc);
    EXPECT_EQ(wb, lb);
    uint32_t swapped[5];
    for (size_t i = 0; i < 5; ++i) swapped[i] = __builtin_bswap32(words[i]);
    // hashbig over the byte-swapped words must match hashword over the originals.
    EXPECT_EQ(hashbig(swapped, 4 * n, 7), hashword(words, n, 7)) << n;
  }
  char buffer[64];
  const char* text = "Four score and seven years ago";
  // The same 30 bytes are copied at offsets 0 to 7; one result for every offset shows that
  // unaligned input reads the same.
  for (size_t offset = 0; offset < 8; ++offset) {
    std::memcpy(buffer + offset, text, 30);
    EXPECT_EQ(hashlittle(buffer + offset, 30, 0), 0x17770551u);
  }
}
