/*
 * Tests the MP3 decoder's frame seeking on hand-built frame sequences and its failures on noise,
 * free-format frames and a lone trailing header. Further cases cover a stream whose format differs
 * from the record, ID3v2 tags before the audio, and a folder that does not open. Frame puts a
 * 4-byte header, most significant byte first, in front of zero bytes. OpenDecoder fixes the rate
 * at 44100.
 */
#include "MusicTranscoder/PcmDecoderMp3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/media/Id3TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using mediatest::WriteFile;

namespace {

constexpr uint32_t k128Frame = 0xFFFB9000;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding

std::vector<uint8_t> Frame(uint32_t header, size_t length) {
  std::vector<uint8_t> f(length, 0);
  // Big-endian: byte 0 takes bits 24 to 31, byte 3 bits 0 to 7.
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

std::unique_ptr<PcmDecoderMp3> OpenDecoder(const std::string& path, uint16_t channels = 2, uint32_t start = 0,
                                           uint32_t duration = 0) {
  return std::make_unique<PcmDecoderMp3>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
}

}  // namespace

TEST(PcmDecoderMp3, SeekToTimeStopsOnTheFrameDuringWhichTheSecondPasses) {
  TempFolder scratch;
  // 100 bytes before the audio, then 128 kbit/s frames of which every third
  // is padded; junk with a false sync (FF E0) sits after frame 100.
  std::vector<uint8_t> file(100, 0x55);
  const int64_t audioStart = 100;
  int64_t expected = 0;
  // Frames count from 1. Every third sets the padding bit and is one byte longer: 418 against 417
  // bytes at 128 kbit/s and 44100 Hz.
  for (int k = 1; k <= 500; ++k) {
    // Taken before frame 383 is appended, so this is that frame's offset. The decoder reports 4
    // bytes before a frame's start, as the second-0 seek below also shows.
    if (k == 383) expected = static_cast<int64_t>(file.size()) - 4;
    const bool padded = k % 3 == 0;
    Append(file, Frame(k128Frame | (padded ? 0x200 : 0), padded ? 418 : 417));
    // The junk after frame 100 shifts every later frame by 7 bytes, and the time seek must resync
    // over it once.
    if (k == 100) Append(file, {0x12, 0xFF, 0xE0, 0x00, 0xFF, 0xFB, 0x34});
  }
  const std::string path = scratch.File("frames.mp3");
  WriteFile(path, file);

  auto decoder = OpenDecoder(path);
  ASSERT_TRUE(decoder->Init(audioStart, 128));
  TraceCapture capture;
  // 382 frames last 9.978 s, 383 last 10.005 s.
  EXPECT_EQ(decoder->SeekToTime(audioStart, 10), expected);
  EXPECT_EQ(capture.Count("- resyncing."), 1u);
  EXPECT_EQ(decoder->SeekToTime(audioStart, 0), audioStart - 4);
  ExpectedErrors outOfFile("Bad read in file: " + path);
  // 500 frames of 1152 samples last about 13.06 s, so second 60 lies past the end.
  EXPECT_EQ(decoder->SeekToTime(audioStart, 60), -3);  // runs out of file
  // The 0x55 filler holds no sync, so the first marker found is the audio start.
  EXPECT_EQ(decoder->SeekToSyncMarker(0), audioStart);
  // Starting one byte in skips the first header and lands on the second frame, 417 bytes on, since
  // frame 1 is unpadded.
  EXPECT_EQ(decoder->SeekToSyncMarker(audioStart + 1), audioStart + 417);

  // Init with a start second leaves the file at the seek position.
  auto seeking = OpenDecoder(path, 2, 10, 13);
  EXPECT_TRUE(seeking->Init(audioStart, 128));
}

TEST(PcmDecoderMp3, SeekFailures) {
  TempFolder scratch;
  const std::string noFrames = scratch.File("noise.mp3");
  std::vector<uint8_t> noise(2000);
  std::mt19937 random(3);
  for (auto& b : noise) b = static_cast<uint8_t>(random() & 0x7F);  // never 0xFF
  WriteFile(noFrames, noise);
  auto decoder = OpenDecoder(noFrames);
  ASSERT_TRUE(decoder->Init(0, 128));
  // With no 0xFF byte, no sync marker is found and the result is -1.
  EXPECT_EQ(decoder->SeekToSyncMarker(0), -1);
  TraceCapture capture;
  ExpectedErrors expected(
      {"Couldn't resnyc.  Bailing.", "Bad MP3Header in file: ", "MP3 Couldn't seek to time 3", "Bad Read in file: "});
  // A time seek on the same file fails with -4 once resyncing gives up.
  EXPECT_EQ(decoder->SeekToTime(0, 5), -4);
  EXPECT_EQ(capture.Count("Couldn't resnyc.  Bailing."), 1u);

  // Free-format frames have no length to step over.
  const std::string free = scratch.File("free.mp3");
  std::vector<uint8_t> freeFrames;
  for (int k = 0; k < 20; ++k) Append(freeFrames, Frame(0xFFFB0000, 400));
  WriteFile(free, freeFrames);
  auto freeDecoder = OpenDecoder(free, 2, 3, 10);
  // With a start second, Init seeks, fails, and logs the -4 code in its message.
  EXPECT_FALSE(freeDecoder->Init(0, 128));
  EXPECT_EQ(capture.Count("MP3 Couldn't seek to time 3, in file: " + free + " [error:-4]"), 1u);

  // A sync candidate at the very end, followed by nothing readable.
  const std::string tail = scratch.File("tail.mp3");
  std::vector<uint8_t> tailBytes(50, 0);
  Append(tailBytes, {0xFF, 0xFB, 0x90, 0x00});
  WriteFile(tail, tailBytes);
  auto tailDecoder = OpenDecoder(tail);
  ASSERT_TRUE(tailDecoder->Init(0, 128));
  // The header at offset 50 has nothing after it, so the search ends in -3.
  EXPECT_EQ(tailDecoder->SeekToSyncMarker(0), -3);
}

TEST(PcmDecoderMp3, FormatOtherThanTheRecordEndsWithAnError) {
  TempFolder scratch;
  const std::string path = scratch.File("stereo.mp3");
  WriteFile(path, audiotest::EncodeMp3(mediatest::TestSignal("tone", 2, 20000), 2));
  TraceCapture capture;
  ExpectedErrors expected("Unsupported change of format");
  // The record says mono while the stream is stereo.
  auto decoder = OpenDecoder(path, 1);
  ASSERT_TRUE(decoder->Init(0, 128));
  EXPECT_EQ(decoder->WaitForUpdate(), -1);
  EXPECT_EQ(capture.Count("Unsupported change of format from  44100 Hz to 44100 Hz and 1 channels to 2"), 1u);
  // After that error, the stream reports its end, 0.
  EXPECT_EQ(decoder->WaitForUpdate(), 0);
}

// The tag in front of the audio is passed over whatever it holds: the
// decoder gives the same samples as without it.
TEST(PcmDecoderMp3, ATagBeforeTheAudioIsPassedOver) {
  using namespace id3test;
  const Bytes audio = audiotest::EncodeMp3(mediatest::TestSignal("tone", 2, 20000), 2);
  bool ok = false;
  const std::vector<int16_t> bare = audiotest::DecodeMp3(audio, 2, ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(bare.empty());
  const Bytes picture = mediatest::ReadFile(mediatest::FixturePath("pictures/ico-heap-overflow.ico"));
  // Flag 0x10 is ID3v2.4's footer-present flag. The footer appended here is "3DI", version 4,
  // revision 0 and the same flag, then the header's four size bytes at offsets 6 to 9.
  Bytes footed = Tag(4, {Frame(4, "TIT2", TextContent("Title"))}, 0x10);
  const Bytes footer = {'3', 'D', 'I', 4, 0, 0x10};
  footed.insert(footed.end(), footer.begin(), footer.end());
  footed.insert(footed.end(), footed.begin() + 6, footed.begin() + 10);
  Bytes claiming = Frame(3, "TIT2", TextContent("Title"));
  claiming[4] = 0x7F;  // its size: 2 GB
  const Bytes once = Tag(3, {Frame(3, "TIT2", TextContent("Title"))});
  Bytes twice = once;
  // Two copies of the same 2.3 tag back to back, so a second tag must be passed over after the
  // first.
  twice.insert(twice.end(), once.begin(), once.end());
  const struct {
    const char* name;
    Bytes tag;
  } cases[] = {
      {"2.3, text, comment and a hostile picture",
       Tag(3, {Frame(3, "TIT2", TextContent("Title")), Frame(3, "COMM", CommentContent("", "note")),
               Frame(3, "APIC", PictureContent(3, picture, "image/jpeg"))},
           0, 1000)},
      {"2.4 with a footer", footed},
      {"2.2 with a picture", Tag(2, {Frame(2, "TT2", TextContent("Title")), Frame(2, "PIC", Bytes(40, 0xFF))})},
      {"2.4 unsynchronised", Tag(4, {Frame(4, "TIT2", TextContent(std::string("\xFF\x00\xFF\x00", 4)))}, 0x80)},
      {"2.3 whose frame claims more than the tag", Tag(3, {claiming}, 0, 64)},
      {"two tags, one after the other", twice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.tag;
    file.insert(file.end(), audio.begin(), audio.end());
    // Each case puts its tag in front of the same encoded audio and must decode to exactly the
    // samples of the bare audio.
    EXPECT_EQ(audiotest::DecodeMp3(file, 2, ok), bare);
    EXPECT_TRUE(ok);
  }
}

// A folder is no regular file: it does not open.
TEST(PcmDecoderMp3, AFolderDoesNotOpen) {
  TempFolder scratch;
  TraceCapture capture;
  ExpectedErrors expected("Unable to open file: ");
  const std::string folder = scratch.File("folder.mp3");
  // Opening a directory fails with EISDIR, which the logged message carries as a number.
  mkdir(folder.c_str(), 0700);
  auto unreadable = OpenDecoder(folder);
  EXPECT_FALSE(unreadable->Init(0, 128));
  EXPECT_EQ(capture.Count("Unable to open file: " + folder + " with error " + std::to_string(EISDIR)), 1u);
}
