/*
 * Tests the minidump file writer by reading the finished file back and comparing bytes at known
 * offsets. Open creates a new file with mode 0600 and refuses a path that already exists. Allocate
 * hands out regions at 8-aligned offsets, and typed regions write their records when they go out
 * of scope. WriteStringCore turns UTF-8 into a length-prefixed, NUL-terminated UTF-16 record and
 * rejects text that is not UTF-8. WriteProcessMinidump checks the capture size before it makes a
 * file, and a broken precondition ends the process with a named assertion.
 */
#include "crashdump/crash_capture.h"
#include "crashdump/minidump_file_writer.h"
#include "crashdump/minidump_writer/minidump_writer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace korvane_shardcatch;

namespace {

// Reads the whole file in binary mode, so the string's size is the file's size in bytes.
std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Copies through memcpy rather than casting, so any offset works, and reads in native byte order;
// the caller keeps offset + 4 within the bytes.
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Reads count UTF-16 units of two bytes each, starting at offset.
std::u16string UnitsAt(const std::string& bytes, size_t offset, size_t count) {
  std::u16string units(count, u'\0');
  memcpy(&units[0], bytes.data() + offset, count * 2);
  return units;
}

class MinidumpFileWriterTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("test.dmp"); }
  TempFolder folder_;
};

TEST_F(MinidumpFileWriterTest, RegionsStartAt8AlignedOffsetsAndTheFileEndsWithTheLast) {
  MinidumpFileWriter writer;
  ASSERT_TRUE(writer.Open(Path().c_str()));
  EXPECT_EQ(0600u, FileMode(Path()));
  struct {
    size_t size;
    MDRVA expected;
  } regions[] = {{1, 0}, {132, 8}, {8, 144}, {5000, 152}, {3, 5152}};
  // Each region starts where the previous one ended, rounded up to 8: 1 byte at 0 ends at 1, so
  // the next is at 8; 132 at 8 ends at 140, giving 144; 8 at 144 gives 152; 5000 at 152 gives
  // 5152.
  for (const auto& region : regions) EXPECT_EQ(region.expected, writer.Allocate(region.size)) << region.size;
  const char tail[] = "end";
  ASSERT_TRUE(writer.Copy(5152, tail, 3));
  // Writing past what was reserved (and grown) is refused.
  EXPECT_FALSE(writer.Copy(5152 + 8192, tail, 3));
  ASSERT_TRUE(writer.CloseFile());
  std::string content = Content(Path());
  // The file stops at the last region's end rounded up to 8: 5152 + 3 = 5155, padded to 5160.
  EXPECT_EQ(5160u, content.size());
  EXPECT_EQ("end", content.substr(5152, 3));
}

TEST_F(MinidumpFileWriterTest, AnExistingFileIsNeverOpened) {
  std::ofstream(Path()) << "precious";
  MinidumpFileWriter writer;
  // Open refuses the path rather than truncating it, so the old content survives.
  EXPECT_FALSE(writer.Open(Path().c_str()));
  EXPECT_EQ("precious", Content(Path()));
}

TEST_F(MinidumpFileWriterTest, AListsCountReachesTheFileAfterItsElements) {
  {
    MinidumpFileWriter writer;
    ASSERT_TRUE(writer.Open(Path().c_str()));
    TypedMDRVA<uint32_t> list(&writer);
    // Lays out a uint32_t count with three 8-byte elements right after it: element i sits at 4 + 8
    // * i, and the whole region spans 28 bytes, padded to 32.
    ASSERT_TRUE(list.AllocateObjectAndArray(3, sizeof(uint64_t)));
    for (unsigned i = 0; i < 3; ++i) {
      // Each element repeats its own byte, so slot 1 holds 0x2222..., which is checked at offset 4
      // + 8 = 12.
      uint64_t element = 0x1111111111111111ull * (i + 1);
      ASSERT_TRUE(list.CopyIndexAfterObject(i, &element, sizeof(element)));
    }
    *list.get() = 3;
    TypedMDRVA<MDRawDirectory> array(&writer);
    ASSERT_TRUE(array.AllocateMany(2));
    MDRawDirectory entry = {7, {8, 16}};
    ASSERT_TRUE(array.CopyIndex(1, &entry));
  }
  std::string content = Content(Path());
  // The first region is 32 bytes; the directory array adds two 12-byte entries at 32.
  ASSERT_EQ(32u + 24u, content.size());
  EXPECT_EQ(3u, U32At(content, 0));
  uint64_t second;
  memcpy(&second, content.data() + 12, sizeof(second));
  EXPECT_EQ(0x2222222222222222ull, second);
  EXPECT_EQ(0u, U32At(content, 32)) << "a plain array has no record of its own";
  // Entry 1 of the array starts at 32 + 12 = 44, and its first field is the stream type 7.
  EXPECT_EQ(7u, U32At(content, 44));
}

TEST_F(MinidumpFileWriterTest, StringsAreUtf16WithLengthAndTerminator) {
  struct Case {
    const char* text;
    unsigned limit;
    std::u16string units;
  } cases[] = {
      {"/usr/lib/x.so", 0, u"/usr/lib/x.so"},
      {"", 0, u""},
      {"caf\xC3\xA9 \xE2\x82\xAC", 0, u"caf\u00E9 \u20AC"},
      {"a\xF0\x9F\x8E\xB5z", 0, u"a\U0001F3B5z"},  // a surrogate pair
      {"cut here", 3, u"cut"},
  };
  std::vector<MDLocationDescriptor> locations;
  MinidumpFileWriter writer;
  ASSERT_TRUE(writer.Open(Path().c_str()));
  for (const Case& c : cases) {
    MDLocationDescriptor location;
    ASSERT_TRUE(writer.WriteStringCore(c.text, c.limit, &location)) << c.text;
    locations.push_back(location);
  }
  std::string long_text(300, 'x');
  MDLocationDescriptor long_location;
  ASSERT_TRUE(writer.WriteStringCore(long_text.c_str(), 0, &long_location));
  ASSERT_TRUE(writer.CloseFile());

  std::string content = Content(Path());
  for (size_t i = 0; i < locations.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    size_t bytes = c.limit != 0 ? c.limit : strlen(c.text);
    EXPECT_EQ(4 + 2 * (bytes + 1), locations[i].data_size);
    EXPECT_EQ(0u, locations[i].rva % 8);
    EXPECT_EQ(2 * c.units.size(), U32At(content, locations[i].rva));
    EXPECT_EQ(c.units + u'\0', UnitsAt(content, locations[i].rva + 4, c.units.size() + 1));
  }
  // A 300-character string gives a length prefix of 2 * 300 = 600 bytes, with no terminator
  // counted.
  EXPECT_EQ(600u, U32At(content, long_location.rva));
  EXPECT_EQ(std::u16string(300, u'x') + u'\0', UnitsAt(content, long_location.rva + 4, 301));
}

TEST_F(MinidumpFileWriterTest, TextThatIsNotUtf8IsRefused) {
  MinidumpFileWriter writer;
  ASSERT_TRUE(writer.Open(Path().c_str()));
  MDLocationDescriptor location;
  // Each text holds a byte sequence that is not valid UTF-8, including a three-byte sequence cut
  // off at the end, and each one makes the write fail.
  for (const char* text : {"bad\xFF", "cut \xE2\x82", "\xC0\xAF", "\xED\xA0\x80"})
    EXPECT_FALSE(writer.WriteStringCore(text, 0, &location)) << text;
}

TEST(Utf8CharToUtf16Test, OneCharacterAtATime) {
  struct Case {
    const char* text;
    int used;
    uint16_t first, second;
  } cases[] = {
      {"A", 1, 'A', 0},         {"\xC3\xA9x", 2, 0xE9, 0}, {"\xE2\x82\xAC", 3, 0x20AC, 0},
      {"\xF0\x9F\x8E\xB5", 4, 0xD83C, 0xDFB5},             {"\xE2\x82", 0, 0, 0},
      {"\x80", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Both slots start at 0xFFFF, so the expected zeros show the function also clears the second
    // slot for single-unit characters and for failures; the result is the number of bytes used, or
    // 0 for bad input.
    uint16_t out[2] = {0xFFFF, 0xFFFF};
    EXPECT_EQ(c.used, Utf8CharToUtf16(c.text, static_cast<int>(strlen(c.text)), out)) << c.text;
    EXPECT_EQ(c.first, out[0]) << c.text;
    EXPECT_EQ(c.second, out[1]) << c.text;
  }
}

TEST_F(MinidumpFileWriterTest, ACaptureOfTheWrongSizeMakesNoFile) {
  CrashCapture capture = {};
  for (size_t size : {CrashCapture::kSize - 1, CrashCapture::kSize + 1})
    EXPECT_FALSE(WriteProcessMinidump(Path().c_str(), getpid(), &capture, size, HiddenRange{0, 0}));
  EXPECT_NE(0, access(Path().c_str(), F_OK));
}

TEST(MinidumpFileWriterDeathTest, ABrokenPreconditionEndsTheProcessNamingIt) {
  // Made before the child that ends is forked, so that this process removes it.
  TempFolder folder;
  // EXPECT_EXIT runs the block in a child; allocating the same UntypedMDRVA twice breaks the size_
  // == 0 precondition, and the child exits with code 1 and that message.
  EXPECT_EXIT(
      {
        MinidumpFileWriter writer;
        writer.Open(folder.File("x").c_str());
        UntypedMDRVA region(&writer);
        region.Allocate(8);
        region.Allocate(8);
      },
      ::testing::ExitedWithCode(1), "Assertion failure <size_ == 0>");
}

}  // namespace
