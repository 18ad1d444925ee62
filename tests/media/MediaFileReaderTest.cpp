#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "app/media/MediaFileReader.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/IoCounts.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;

namespace {

constexpr size_t kWindow = MediaFileReader::kWindowBytes;

// Read calls made by `work`, less what the count's own reading adds.
template <typename Work>
uint64_t ReadCallsOf(const Work& work) {
  const uint64_t idle = IoCounts::ThreadReadCalls();
  const uint64_t overhead = IoCounts::ThreadReadCalls() - idle;
  const uint64_t before = IoCounts::ThreadReadCalls();
  work();
  return IoCounts::ThreadReadCalls() - before - overhead;
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

}  // namespace

// Reads anywhere in a file larger than the window, through it or past it,
// give the file's bytes, fewer only where the file ends.
TEST(MediaFileReader, ReadsGiveTheBytesOfTheFileWhereverTheyLie) {
  TempFolder dir;
  const Bytes content = Pattern(3 * kWindow + 123);
  const uint64_t size = content.size();
  mediatest::WriteFile(dir.File("large"), content);
  MediaFileReader file;
  ASSERT_TRUE(file.Open(QelFilePath(dir.File("large").c_str())));
  EXPECT_EQ(file.Size(), size);
  EXPECT_EQ(file.Path().GetBytes(), dir.File("large"));
  const struct {
    uint64_t offset;
    size_t count;
  } cases[] = {
      {0, 10},                   // loads the window
      {5, 100},                  // inside it
      {kWindow - 4, 8},          // across its end
      {100, kWindow},            // as long as the window: straight from the file
      {size - 128, 128},         // the last bytes
      {size - 10, 100},          // past the end: what the file has
      {size, 10},                // nothing
      {size + 5000, 10},         // nothing
      {3, 2},                    // back at the start
      {1, 0},                    // no bytes
      {0, content.size() + 1},  // the whole file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    Bytes out(c.count, 0xEE);
    size_t got = 99;
    ASSERT_TRUE(file.Read(c.offset, out.data(), c.count, got));
    const uint64_t from = std::min(c.offset, size);
    const uint64_t to = std::min<uint64_t>(c.offset + c.count, size);
    ASSERT_EQ(got, to - from);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(got), content.begin() + static_cast<long>(from)));
  }
  size_t got = 99;
  uint8_t byte = 0;
  EXPECT_FALSE(file.Read(UINT64_MAX - 1, &byte, 1, got));
  EXPECT_EQ(got, 0u);
}

// A file smaller than the window is read once, however a parse asks for
// its bytes.
TEST(MediaFileReader, ASmallFileIsReadOnce) {
  TempFolder dir;
  const Bytes content = Pattern(4223);
  mediatest::WriteFile(dir.File("small"), content);
  MediaFileReader file;
  ASSERT_TRUE(file.Open(QelFilePath(dir.File("small").c_str())));
  // The reads of an MP3 parse: the probe, the tag header and body, the
  // ID3v1 tag, the audio, the content hash; and past the end.
  const struct {
    uint64_t offset;
    size_t count;
  } reads[] = {{0, 189}, {0, 10}, {10, 53}, {4095, 128}, {63, 4160}, {63, 4160}, {0, 4300}};
  Bytes out(4300);
  size_t got = 0;
  const uint64_t calls = ReadCallsOf([&] {
    for (const auto& read : reads) {
      ASSERT_TRUE(file.Read(read.offset, out.data(), read.count, got));
      EXPECT_EQ(got, std::min<uint64_t>(read.count, content.size() - read.offset));
    }
  });
  out.resize(got);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(out, content);
}

// Only regular files open; a closed reader reads nothing.
TEST(MediaFileReader, OnlyRegularFilesOpen) {
  TempFolder dir;
  mkdir(dir.File("folder").c_str(), 0700);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  TraceCapture capture;
  for (const char* name : {"folder", "pipe", "missing"}) {
    SCOPED_TRACE(name);
    MediaFileReader file;
    EXPECT_FALSE(file.Open(QelFilePath(dir.File(name).c_str())));
    EXPECT_FALSE(file.IsOpen());
    uint8_t byte = 0;
    size_t got = 99;
    EXPECT_FALSE(file.Read(0, &byte, 1, got));
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(capture.Count("not a regular file"), 2u);
}

// The parse of a small MP3 file (probe, tags, frames, content hash) opens
// it once and reads it once.
TEST(ParseFile, ASmallMp3IsReadOnce) {
  for (const char* fixture : {"id3v23.mp3", "tone-vbr.mp3", "cbr-info.mp3"}) {
    SCOPED_TRACE(fixture);
    // The first parse of the process also loads what the text conversions
    // read once.
    Parsed parsed = ParseFixture(fixture);
    EXPECT_EQ(ReadCallsOf([&] { parsed = ParseFixture(fixture); }), 1u);
    EXPECT_TRUE(parsed.result);
    EXPECT_FALSE(parsed.music().md5Hash.empty());
  }
}

// A file that cannot be opened is not parsed: its type goes by its
// extension, and its failure has it looked at again at the next pass.
TEST(ParseFile, AFileThatCannotBeOpenedIsLookedAtAgain) {
  ExpectedErrors expected("Unable to open file ");
  TempFolder dir;
  mkdir(dir.File("folder.mp3").c_str(), 0700);
  const struct {
    std::string path;
    XFileType type;
  } cases[] = {
      {dir.File("missing.mp3"), FILETYPE_MP3},
      {dir.File("folder.mp3"), FILETYPE_MP3},
      {dir.File("missing.m4a"), FILETYPE_M4A},
      {dir.File("missing.flac"), FILETYPE_FLAC},
      {dir.File("missing.ogg"), FILETYPE_OGGVORBIS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TraceCapture capture;
    const Parsed p = ParsePath(c.path);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, ERROR_REASON_OPEN_FAILED);
    EXPECT_EQ(p.file.fileType, c.type);
    EXPECT_TRUE(p.music().parsed);
    EXPECT_EQ(capture.Count("Unable to open file " + c.path), 1u);
    EXPECT_EQ(capture.Count("Calling "), 0u);
  }
}
