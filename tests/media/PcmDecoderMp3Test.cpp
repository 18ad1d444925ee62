/*
 * Tests MPEG audio header decoding and the MP3 PCM decoder: seeking by time and by sync marker,
 * exact sample counts for encoded tones, skipping to a start second, format mismatches, open
 * failures, the decoder factory, and randomly damaged streams. Synthetic files come from Frame and
 * Append, which give headers with zeroed bodies, or from EncodeTone, which gives real LAME audio.
 * OpenDecoder builds a PcmDecoderMp3, and each test must call Init before seeking or decoding.
 * DecodeAll then drains the decoder through WaitForUpdate and GetPcmBuffer until it reports 0 at
 * the end or a negative error.
 */
#include "MusicTranscoder/PcmDecoderMp3.h"
#include "app/media/MP3Frame.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <lame/lame.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <random>

using mediatest::WriteFile;

namespace {

// For MPEG-1 Layer III the frame length is 144 × bitrate / rate bytes: 144 × 128000 / 44100 =
// 417.96, truncated to 417, or 418 with the padding bit 0x200 set.
constexpr uint32_t k128Frame = 0xFFFB9000;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding

// The header is written big-endian into the first four bytes and the body is zeros, so 0xFFFB9000
// becomes FF FB 90 00. `length` must be at least 4.
std::vector<uint8_t> Frame(uint32_t header, size_t length) {
  std::vector<uint8_t> f(length, 0);
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// CBR MP3 of the test tone, with the encoder's Info frame so the decoder can
// drop the encoder delay and padding.
std::vector<uint8_t> EncodeTone(int channels, int frames, int kbps = 128) {
  // Encodes at a constant bitrate with the VBR tag enabled, so the first frame of the output
  // carries the encoder's Info frame with its delay and padding.
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, 44100);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, kbps);
  lame_set_VBR(lame, vbr_off);
  lame_set_bWriteVbrTag(lame, 1);
  lame_init_params(lame);
  std::vector<int16_t> pcm = mediatest::TestSignal("tone", channels, frames);
  // The buffer leaves room beyond the PCM size. The encode and the flush both write into it, and
  // `n` sums the bytes of both.
  std::vector<uint8_t> out(frames * 2 + 16384);
  int n;
  if (channels == 2) {
    n = lame_encode_buffer_interleaved(lame, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  } else {
    n = lame_encode_buffer(lame, pcm.data(), pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  }
  // The flush writes the last buffered frames right after the first `n` bytes.
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(n);
  uint8_t tag[4096];
  // With the tag enabled, LAME's first frame is a placeholder, so the finished Info frame
  // overwrites it. The std::min keeps the copy inside an output shorter than the tag.
  size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof tag);
  std::copy(tag, tag + std::min(tagSize, out.size()), out.begin());
  lame_close(lame);
  return out;
}

// `last` is the final WaitForUpdate result: 0 at the end, negative on an error. `samples` adds up
// the interleaved counts over all channels. `buffers` counts how many buffers were delivered.
struct Decoded {
  int last = 0;
  size_t samples = 0;
  int buffers = 0;
};

Decoded DecodeAll(PcmDecoder& decoder) {
  Decoded d;
  // The guard caps the loop at 100000 buffers. A decoder that never ends leaves `last` positive,
  // so the tests fail instead of hanging.
  for (int guard = 0; guard < 100000; ++guard) {
    d.last = decoder.WaitForUpdate();
    if (d.last <= 0) break;
    int count = 0;
    decoder.GetPcmBuffer(count);
    d.samples += count;
    ++d.buffers;
  }
  return d;
}

std::unique_ptr<PcmDecoderMp3> OpenDecoder(const std::string& path, uint16_t channels = 2, uint32_t start = 0,
                                           uint32_t duration = 0) {
  // Arguments go in this order: duration, then channels, then a fixed 44100 Hz rate, then the
  // start second.
  auto decoder = std::make_unique<PcmDecoderMp3>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
  return decoder;
}

}  // namespace

TEST(MP3Frame, HeaderFieldsLengthsAndDurations) {
  const struct {
    uint32_t header;
    bool valid;
    uint64_t rate;
    int64_t length;
    double durationMs;
  } cases[] = {
      {k128Frame, true, 44100, 417, 26.1224},
      {k128Frame | 0x200, true, 44100, 418, 26.1224},
      {0xFFFB9400, true, 48000, 384, 24.0},         // 48 kHz
      {0xFFF39000, true, 22050, 261, 26.1224},      // MPEG-2 Layer III, 80 kbit/s: 576 samples a frame
      {0xFFE39000, true, 11025, 522, 52.2449},      // MPEG-2.5 Layer III, 80 kbit/s
      {0xFFFD9000, true, 44100, 522, 26.1224},      // MPEG-1 Layer II, 160 kbit/s
      {0xFFFF9000 | 0x200, true, 44100, 317, 8.7075},  // Layer I, 288 kbit/s, padded by a slot of 4
      {0xFFFB0000, true, 44100, 0, 26.1224},        // free format
      {0xFFFBF000, false, 44100, 0, 0},             // bit-rate index 15
      {0xFFFB9C00, false, 0, 0, -1},                // sampling-rate index 3
      {0xFFF99000, false, 44100, 0, 0},             // layer 0
      {0xFFEB9000, false, 0, 0, -1},                // version 1
      {k128Frame | 2, false, 44100, 0, 0},          // emphasis 2
      {0x7FFB9000, false, 44100, 0, 0},             // no sync
  };
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <false>");
  for (const auto& c : cases) {
    MP3Frame frame(c.header);
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    EXPECT_EQ(frame.isValid(), c.valid);
    EXPECT_EQ(frame.getSampleRate(), c.rate);
    if (c.valid) {
      // Durations follow samples per frame: 1152 samples at 44100 Hz last 26.1224 ms. Layer I's
      // 384 samples last 8.7075 ms, and MPEG-2.5's 576 samples at 11025 Hz last 52.2449 ms.
      EXPECT_EQ(frame.getFrameLength(), c.length);
      EXPECT_NEAR(frame.getFrameDurationMs(), c.durationMs, 1e-3);
    }
  }
  // Only the reserved version index logs an assertion. A sampling-rate index of 3 also gives rate
  // 0, but without logging one.
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);  // the reserved version's rate
  MP3Frame blank;
  EXPECT_EQ(blank.sync, 0);
  EXPECT_FALSE(blank.isValid());
}

TEST(PcmDecoderMp3, SeekToTimeStopsOnTheFrameDuringWhichTheSecondPasses) {
  TempFolder scratch;
  // 100 bytes before the audio, then 128 kbit/s frames of which every third
  // is padded; junk with a false sync (FF E0) sits after frame 100.
  std::vector<uint8_t> file(100, 0x55);
  const int64_t audioStart = 100;
  int64_t expected = 0;
  for (int k = 1; k <= 500; ++k) {
    // Here `file.size()` is where frame 383 begins. SeekToTime reports a frame's header offset
    // minus 4, as the seek to 0 shows by returning audioStart - 4.
    if (k == 383) expected = static_cast<int64_t>(file.size()) - 4;
    const bool padded = k % 3 == 0;
    Append(file, Frame(k128Frame | (padded ? 0x200 : 0), padded ? 418 : 417));
    // The seven junk bytes hold a false sync (FF E0) and a partial header (FF FB). The walk must
    // resync across them exactly once.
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
  // Sixty seconds would need about 2297 frames, but the file holds 500, which is about 13 s.
  EXPECT_EQ(decoder->SeekToTime(audioStart, 60), -3);  // runs out of file
  EXPECT_EQ(decoder->SeekToSyncMarker(0), audioStart);
  // Searching from one byte past the first header skips it and finds the second frame at 100 +
  // 417.
  EXPECT_EQ(decoder->SeekToSyncMarker(audioStart + 1), audioStart + 417);

  // Init with a start second leaves the file at the seek position.
  auto seeking = OpenDecoder(path, 2, 10, 13);
  // Starting at second 10 of a 13-second run means Init itself performs a seek.
  EXPECT_TRUE(seeking->Init(audioStart, 128));
}

TEST(PcmDecoderMp3, SeekFailures) {
  TempFolder scratch;
  const std::string noFrames = scratch.File("noise.mp3");
  std::vector<uint8_t> noise(2000);
  std::mt19937 random(3);
  // Masking with 0x7F leaves no 0xFF byte, so no sync candidate exists anywhere in the file.
  for (auto& b : noise) b = static_cast<uint8_t>(random() & 0x7F);  // never 0xFF
  WriteFile(noFrames, noise);
  auto decoder = OpenDecoder(noFrames);
  ASSERT_TRUE(decoder->Init(0, 128));
  EXPECT_EQ(decoder->SeekToSyncMarker(0), -1);
  TraceCapture capture;
  ExpectedErrors expected({"Couldn't resnyc.  Bailing.", "Bad MP3Header in file: ", "MP3 Couldn't seek to time 3",
                           "Bad Read in file: "});
  EXPECT_EQ(decoder->SeekToTime(0, 5), -4);
  EXPECT_EQ(capture.Count("Couldn't resnyc.  Bailing."), 1u);

  // Free-format frames have no length to step over.
  const std::string free = scratch.File("free.mp3");
  std::vector<uint8_t> freeFrames;
  // Bitrate index 0 means free format, whose frame length is 0. The seek to second 3 in Init
  // cannot step forward, so it fails with -4.
  for (int k = 0; k < 20; ++k) Append(freeFrames, Frame(0xFFFB0000, 400));
  WriteFile(free, freeFrames);
  auto freeDecoder = OpenDecoder(free, 2, 3, 10);
  EXPECT_FALSE(freeDecoder->Init(0, 128));
  EXPECT_EQ(capture.Count("MP3 Couldn't seek to time 3, in file: " + free + " [error:-4]"), 1u);

  // A sync candidate at the very end, followed by nothing readable.
  const std::string tail = scratch.File("tail.mp3");
  std::vector<uint8_t> tailBytes(50, 0);
  Append(tailBytes, {0xFF, 0xFB, 0x90, 0x00});
  WriteFile(tail, tailBytes);
  auto tailDecoder = OpenDecoder(tail);
  ASSERT_TRUE(tailDecoder->Init(0, 128));
  // The header is found, but nothing follows it. The search fails with the same -3 that running
  // out of file gave earlier.
  EXPECT_EQ(tailDecoder->SeekToSyncMarker(0), -3);
}

TEST(PcmDecoderMp3, DecodesAToneToItsSampleCount) {
  TempFolder scratch;
  const struct {
    int channels;
    int frames;
  } cases[] = {{2, 44100}, {1, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string path = scratch.File("tone.mp3");
    WriteFile(path, EncodeTone(c.channels, c.frames));
    auto decoder = OpenDecoder(path, static_cast<uint16_t>(c.channels));
    ASSERT_TRUE(decoder->Init(0, 128));
    Decoded d = DecodeAll(*decoder);
    EXPECT_EQ(d.last, 0);
    // The Info frame lets the decoder drop the encoder delay and padding. The count therefore
    // matches the PCM fed to LAME exactly: frames × channels.
    EXPECT_EQ(d.samples, static_cast<size_t>(c.frames) * c.channels);
    EXPECT_EQ(decoder->GetNumberOfChannels(), c.channels);
    EXPECT_EQ(decoder->WaitForUpdate(), 0);  // stays at the end
  }
}

TEST(PcmDecoderMp3, StartSecondSkipsTheAudioBeforeIt) {
  TempFolder scratch;
  const std::string path = scratch.File("tone.mp3");
  WriteFile(path, EncodeTone(2, 3 * 44100));
  // The tone lasts 3 s and decoding starts at second 2. Samples are divided by 2 below because
  // stereo output is interleaved.
  auto decoder = OpenDecoder(path, 2, 2, 3);
  ASSERT_TRUE(decoder->Init(0, 128));
  Decoded d = DecodeAll(*decoder);
  EXPECT_EQ(d.last, 0);
  // About one second is left. The walk counts the encoder's Info frame and
  // decoding from the middle keeps the encoder's end padding: a few frames
  // more than one second, never less.
  EXPECT_GE(d.samples / 2, 44100u - 1152u);
  EXPECT_LE(d.samples / 2, 44100u + 4 * 1152u);
}

TEST(PcmDecoderMp3, FormatOtherThanTheRecordEndsWithAnError) {
  TempFolder scratch;
  const std::string path = scratch.File("stereo.mp3");
  WriteFile(path, EncodeTone(2, 20000));
  TraceCapture capture;
  ExpectedErrors expected("Unsupported change of format");
  // The decoder expects 1 channel, but the stream is stereo. The first update fails with -1, and
  // later updates report the end with 0.
  auto decoder = OpenDecoder(path, 1);
  ASSERT_TRUE(decoder->Init(0, 128));
  EXPECT_EQ(decoder->WaitForUpdate(), -1);
  EXPECT_EQ(capture.Count("Unsupported change of format from  44100 Hz to 44100 Hz and 1 channels to 2"), 1u);
  EXPECT_EQ(decoder->WaitForUpdate(), 0);
}

TEST(PcmDecoderMp3, OpenAndReadFailures) {
  TempFolder scratch;
  TraceCapture capture;
  ExpectedErrors expected({"Unable to open file: ", "reading input file"});
  auto missing = OpenDecoder(scratch.File("missing.mp3"));
  EXPECT_FALSE(missing->Init(0, 128));
  // Error 2 is ENOENT.
  EXPECT_EQ(capture.Count("Unable to open file: " + scratch.File("missing.mp3") + " with error 2"), 1u);

  // A folder is no regular file: it does not open.
  const std::string folder = scratch.File("folder.mp3");
  mkdir(folder.c_str(), 0700);
  auto unreadable = OpenDecoder(folder);
  EXPECT_FALSE(unreadable->Init(0, 128));
  EXPECT_EQ(capture.Count("Unable to open file: " + folder + " with error " + std::to_string(EISDIR)), 1u);

  const std::string empty = scratch.File("empty.mp3");
  WriteFile(empty, {});
  auto emptyDecoder = OpenDecoder(empty);
  // An empty file opens and inits; decoding then ends at once with 0.
  ASSERT_TRUE(emptyDecoder->Init(0, 128));
  EXPECT_EQ(emptyDecoder->WaitForUpdate(), 0);
}

TEST(PcmDecoder, FactoryKnowsMp3) {
  TraceCapture capture;
  ExpectedErrors expected("Unsupported PCM decoding requested");
  std::unique_ptr<PcmDecoder> mp3(PcmDecoder::CreateDecoder(QelFilePath("a.mp3"), FILETYPE_MP3, 10, 2, 44100, 0, 0));
  EXPECT_TRUE(mp3);
  for (XFileType type : {FILETYPE_M4B, FILETYPE_WAV, FILETYPE_WMA, FILETYPE_UNKNOWN}) {
    // Every type except FILETYPE_MP3 gives null and logs the numeric type once.
    EXPECT_EQ(PcmDecoder::CreateDecoder(QelFilePath("a"), type, 10, 2, 44100, 0, 0), nullptr);
    EXPECT_EQ(capture.Count("Unsupported PCM decoding requested for file type " + std::to_string(type)), 1u);
  }
  // When GetGaplessInfo returns false, it leaves `delay` as it was.
  int64_t delay = 7, total = 8;
  EXPECT_FALSE(mp3->GetGaplessInfo(delay, total));
  EXPECT_EQ(delay, 7);
}

// Truncated and damaged MP3 data ends with 0 or -1, never a crash or hang.
TEST(PcmDecoderMp3, DamagedStreamsEndCleanly) {
  TempFolder scratch;
  const std::vector<uint8_t> clean = EncodeTone(2, 20000);
  ExpectedErrors anyError("");
  std::mt19937 random(11);
  // Runs stop after 300 files or 3 seconds, whichever comes first. At least 20 runs are still
  // required so the check keeps its meaning.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  for (; runs < 300 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::vector<uint8_t> bytes = clean;
    // Each run overwrites 1 to 40 random bytes. A third of the runs also truncate the file to a
    // random length, which can be zero.
    for (int e = 1 + random() % 40; e > 0; --e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    const std::string path = scratch.File("damaged.mp3");
    WriteFile(path, bytes);
    // The start second is 0 or 1, so some runs seek through the damage before decoding.
    auto decoder = OpenDecoder(path, 2, random() % 2, 1);
    // Files whose Init fails are skipped, but they still count toward `runs`.
    if (!decoder->Init(0, 128)) continue;
    Decoded d = DecodeAll(*decoder);
    ASSERT_LE(d.last, 0);
  }
  EXPECT_GT(runs, 20);
}
