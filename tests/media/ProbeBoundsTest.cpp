// What the format probes read of a large file: a file that is not what its
// name says is refused after a bounded read, and every long read of a parse
// ends when the thread's ParseStop says so. The files are 5 GiB with holes,
// which take no disk; the bytes a parse read are the process's read count
// ("rchar" of /proc/self/io), so the bounds are checked without timing.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "Shared/QelThread/Processor.h"
#include "app/media/ContentHash.h"
#include "app/media/MediaFileReader.h"
#include "app/media/MpegAudioInfo.h"
#include "app/media/OggVorbisStream.h"
#include "app/media/ParseStop.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/IoCounts.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

constexpr uint64_t kHuge = 5ull << 30;
constexpr uint64_t kMiB = 1 << 20;

// Bytes placed in a file of `size` bytes that is a hole elsewhere.
struct Piece {
  uint64_t offset;
  Bytes bytes;
};

std::string WriteSparse(const TempFolder& dir, const std::string& name, uint64_t size,
                        const std::vector<Piece>& pieces) {
  const std::string path = dir.File(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const Piece& piece : pieces) {
    EXPECT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.offset)),
              static_cast<ssize_t>(piece.bytes.size()));
  }
  close(fd);
  return path;
}

// A fixture at the start of a 5 GiB file (and whatever else follows).
std::string HugeFrom(const TempFolder& dir, const std::string& name, const std::string& fixture,
                     std::vector<Piece> more = {}) {
  more.insert(more.begin(), Piece{0, fixture.empty() ? Bytes() : ReadFile(FixturePath(fixture))});
  return WriteSparse(dir, name, kHuge, more);
}

// The last page of an Ogg fixture.
Bytes LastPage(const std::string& fixture) {
  const Bytes bytes = ReadFile(FixturePath(fixture));
  size_t last = 0;
  for (size_t pos = 0; pos + 27 <= bytes.size();) {
    last = pos;
    const uint8_t segments = bytes[pos + 26];
    size_t body = 0;
    for (uint8_t s = 0; s < segments; ++s) body += bytes[pos + 27 + s];
    pos += 27 + segments + body;
  }
  return Slice(bytes, last, bytes.size() - last);
}

// A FLAC metadata block header.
Bytes BlockHeader(uint8_t type, uint32_t length, bool last = false) {
  return {static_cast<uint8_t>(type | (last ? 0x80 : 0)), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

}  // namespace

// Each probe gives up on a 5 GiB file that is not what its name says after
// a bounded read: the FLAC marker where a FLAC file has it and a bounded
// metadata walk, an Ogg page near the end before libvorbisfile searches for
// one backwards, and a budget for its open.
TEST(ProbeBounds, HugeFilesThatAreNotWhatTheirNameSaysAreRefusedAfterABoundedRead) {
  ExpectedErrors expected({"MP3 error. Not tag found", "Unable to open file callbacks"});
  const Bytes streamInfo = Slice(ReadFile(FixturePath("tone.flac")), 4, 4 + 34);
  Bytes manyBlocks = Cat({{'f', 'L', 'a', 'C'}, streamInfo});
  for (int i = 0; i < 2000; ++i) manyBlocks = Cat({manyBlocks, BlockHeader(1, 0)});
  // Padding blocks of 16 MiB, each header where the last one ends.
  std::vector<Piece> largeBlocks = {{0, Cat({{'f', 'L', 'a', 'C'}, streamInfo})}};
  uint64_t at = 4 + streamInfo.size();
  for (int i = 0; i < 10; ++i, at += 4 + 0xFFFFFF) largeBlocks.push_back({at, BlockHeader(1, 0xFFFFFF)});
  const uint64_t oggBudget = OggVorbisStream::kOpenBytes + kHuge / 8;
  const Bytes foreignPage = LastPage("tone-coverart.ogg");

  const struct {
    const char* what;
    const char* name;
    std::vector<Piece> pieces;
    XFileErrorReason reason;
    uint64_t readAtMost;
    const char* logged;
  } cases[] = {
      {"zeros", "zeros.flac", {}, ERROR_REASON_NO_MUSIC, kMiB, "no FLAC marker at its start"},
      {"a marker after 4 KiB of other bytes",
       "late.flac",
       {{4096, {'f', 'L', 'a', 'C'}}},
       ERROR_REASON_NO_MUSIC,
       kMiB,
       "no FLAC marker at its start"},
      {"the marker, then zeros",
       "marker.flac",
       {{0, {'f', 'L', 'a', 'C'}}},
       ERROR_REASON_NO_MUSIC,
       kMiB,
       "its first metadata block is not its stream information"},
      {"stream information, then endless empty blocks",
       "blocks.flac",
       {{0, manyBlocks}},
       ERROR_REASON_NO_MUSIC,
       kMiB,
       "its metadata has too many blocks"},
      {"stream information, then 160 MiB of padding", "padding.flac", largeBlocks, ERROR_REASON_NO_MUSIC, kMiB,
       "its metadata is too large"},
      {"zeros", "zeros.mp3", {}, ERROR_REASON_INVALID_MP3, kMiB, "MP3 error. Not tag found"},
      {"zeros", "zeros.m4a", {}, ERROR_REASON_NO_MUSIC, kMiB, "does not seem to have a valid MPEG-4 container"},
      {"zeros", "zeros.ogg", {}, ERROR_REASON_UNSUPPORTED_FORMAT, 2 * kMiB, "no Ogg page near its end"},
      {"a whole stream, then zeros",
       "tail.ogg",
       {{0, ReadFile(FixturePath("tone.ogg"))}},
       ERROR_REASON_UNSUPPORTED_FORMAT,
       2 * kMiB,
       "no Ogg page near its end"},
      // The last page is another stream's: libvorbisfile searches the file
      // for the end of the first one.
      {"a whole stream, zeros and a page of another stream",
       "foreign.ogg",
       {{0, ReadFile(FixturePath("tone.ogg"))}, {kHuge - foreignPage.size(), foreignPage}},
       ERROR_REASON_UNSUPPORTED_FORMAT,
       oggBudget + 2 * kMiB,
       "no stream found within the bytes an open may read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.what);
    TempFolder dir;
    const std::string path = WriteSparse(dir, c.name, kHuge, c.pieces);
    TraceCapture capture;
    const uint64_t before = IoCounts::ProcessBytesRead();
    const Parsed p = ParsePath(path);
    const uint64_t read = IoCounts::ProcessBytesRead() - before;
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_LE(read, c.readAtMost);
    EXPECT_EQ(capture.Count(c.logged), 1u);
  }
}

// The FLAC marker is still found right behind an ID3v2 tag.
TEST(ProbeBounds, FlacBehindAnId3TagStillParses) {
  const Bytes tag = Cat({{'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0}, Bytes(128, 0)});
  TempFolder dir;
  const Parsed p = ParseBytes(dir, "tagged.flac", Cat({tag, ReadFile(FixturePath("tone.flac"))}));
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().md5Hash, ParseFixture("tone.flac").music().md5Hash);
}

// A stream without a frame count is walked to the end of its audio, past
// 8 MiB of zeros between two runs of frames, and its bytes are read once: by
// the walk alone, and by a parse, whose content hash hands them to the walk.
TEST(ProbeBounds, TheFrameWalkReadsTheAudioOnce) {
  constexpr uint64_t kGap = 8 * kMiB;
  for (const char* fixture : {"vbr-noheader.mp3", "tone.mp3"}) {
    SCOPED_TRACE(fixture);
    const Bytes frames = ReadFile(FixturePath(fixture));
    MpegAudioInfo alone;
    ASSERT_TRUE(alone.Parse(frames.data(), frames.size()));
    ASSERT_GT(alone.frames, 0u);

    TempFolder dir;
    const uint64_t size = kGap + frames.size();
    const std::string path = WriteSparse(dir, "walk.mp3", size, {{0, frames}, {kGap, frames}});
    MediaFileReader file;
    ASSERT_TRUE(file.Open(QelFilePath(path.c_str())));
    uint64_t before = IoCounts::ProcessBytesRead();
    MpegAudioInfo info;
    EXPECT_TRUE(info.Read(file, 0, size));
    EXPECT_LE(IoCounts::ProcessBytesRead() - before, size + 128 * 1024);
    EXPECT_EQ(info.frames, 2 * alone.frames);

    before = IoCounts::ProcessBytesRead();
    const Parsed p = ParsePath(path);
    EXPECT_LE(IoCounts::ProcessBytesRead() - before, size + 256 * 1024);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().duration, info.seconds * 1000);
  }
}

// A parse whose thread must stop ends its long reads (the content hash of a
// file of 5 GiB, the frame walk, the Ogg open, the MP4 box reads) and fails
// with a reason that has the file looked at again, logging no error.
TEST(ProbeBounds, ParsesOfAStoppingThreadEndTheirReads) {
  Processor owner("Parser", 1);
  owner.Shutdown();
  const Bytes ownLastPage = LastPage("tone.ogg");
  const struct {
    const char* name;
    const char* fixture;
    std::vector<Piece> more;
  } cases[] = {
      {"hashed.flac", "tone-nomd5.flac", {}}, {"hashed.mp3", "tone.mp3", {}},
      {"walked.mp3", "vbr-noheader.mp3", {}}, {"hashed.ogg", "tone.ogg", {{kHuge - ownLastPage.size(), ownLastPage}}},
      {"boxes.m4a", "aac-m4a.m4a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = HugeFrom(dir, c.name, c.fixture, c.more);
    TraceCapture capture;
    const uint64_t before = IoCounts::ProcessBytesRead();
    Parsed p;
    {
      ParseStop stop(owner);
      p = ParsePath(path);
    }
    EXPECT_LE(IoCounts::ProcessBytesRead() - before, 2 * kMiB);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, ERROR_REASON_OPEN_FAILED);
  }

  TempFolder dir;
  const std::string path = WriteSparse(dir, "range", kHuge, {});
  std::string hash = "unchanged";
  const uint64_t before = IoCounts::ProcessBytesRead();
  {
    ParseStop stop(owner);
    EXPECT_FALSE(ComputeContentHash(QelFilePath(path.c_str()), 0, kHuge, hash));
  }
  EXPECT_LE(IoCounts::ProcessBytesRead() - before, kMiB);
  EXPECT_EQ(hash, "unchanged");

  // Without a stop of its own, a thread's parse runs; a processor that has
  // not been asked to stop lets it run too.
  Processor running("Running", 1);
  ParseStop stop(running);
  EXPECT_FALSE(ParseStop::Requested());
  {
    ParseStop inner(owner);
    EXPECT_TRUE(ParseStop::Requested());
  }
  EXPECT_FALSE(ParseStop::Requested());
}
