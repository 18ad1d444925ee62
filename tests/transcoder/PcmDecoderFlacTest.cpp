/*
 * Tests the FLAC decoder on files written on the fly. The cases are 24-bit samples reduced to 16
 * bits with dither, bit depths and channel counts it does not deliver, a corrupted middle, and
 * stream info that disagrees with the record the decoder was built with.
 */
#include "MusicTranscoder/PcmDecoderFlac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::Decoded;
using audiotest::DecodeAll;

namespace {

// The constructor takes the duration before the channel count and the start after the rate. The
// helper puts start and duration last so both can default to 0.
std::unique_ptr<PcmDecoderFlac> Decoder(const std::string& path, uint16_t channels, uint32_t start = 0,
                                        uint32_t duration = 0) {
  return std::make_unique<PcmDecoderFlac>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
}

}  // namespace

TEST(PcmDecoderFlac, TwentyFourBitSamplesAreDitheredDownToSixteen) {
  TempFolder scratch;
  std::vector<int32_t> source;
  // Each pass writes two stereo frames. The first is full-scale positive and zero; the second is
  // full-scale negative and a ramp from -8000000 rising by 4000, which stays within 24 bits.
  for (int i = 0; i < 4000; ++i) {
    source.push_back(8388607);
    source.push_back(0);
    source.push_back(-8388608);
    source.push_back(i * 4000 - 8000000);
  }
  const std::string path = scratch.File("deep.flac");
  ASSERT_TRUE(audiotest::WriteFlac(path, source, 2, 24));
  auto decoder = Decoder(path, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  ASSERT_EQ(d.pcm.size(), source.size());
  for (size_t i = 0; i < source.size(); i += 4) {
    ASSERT_EQ(d.pcm[i], 32767);      // the top never wraps
    ASSERT_EQ(d.pcm[i + 1], 0);      // the dither stays below one step
    ASSERT_EQ(d.pcm[i + 2], -32768);
    // The arithmetic shift floors. For i = 0 the ramp is -8000000, whose floor is -31250, so the
    // output must be -31250 or -31249.
    const int floor = source[i + 3] >> 8;
    ASSERT_GE(d.pcm[i + 3], floor);
    ASSERT_LE(d.pcm[i + 3], floor + 1);
  }
}

// Formats the decoder does not deliver, and damaged data, end the stream
// with an error, not as a short file.
TEST(PcmDecoderFlac, UnsupportedOrDamagedStreamsFail) {
  ExpectedErrors expected({"only supports 16bit or 24bit mono or stereo streams", "Seek error", "Assertion failure <_sourceNumberOfChannels ==", "Got error callback: "});
  TempFolder scratch;
  const std::string eightBit = scratch.File("eight.flac");
  std::vector<int32_t> small(8000);
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<int32_t>(i % 200) - 100;
  ASSERT_TRUE(audiotest::WriteFlac(eightBit, small, 2, 8));
  const std::string threeChannels = scratch.File("three.flac");
  ASSERT_TRUE(audiotest::WriteFlac(threeChannels, audiotest::Widen(mediatest::TestSignal("tone", 3, 6000)), 3, 16));

  for (const std::string& path : {eightBit, threeChannels}) {
    SCOPED_TRACE(path);
    TraceCapture capture;
    auto decoder = Decoder(path, 2);
    ASSERT_TRUE(decoder->Init(0, 0));
    // Init succeeds; the failure appears on the first wait, and the same -1 comes back again.
    EXPECT_EQ(decoder->WaitForUpdate(), -1);
    EXPECT_EQ(decoder->WaitForUpdate(), -1);
    EXPECT_EQ(capture.Count("ERROR: this example only supports 16bit or 24bit mono or stereo streams"), 1u);
    // From a start second the seek itself fails.
    auto seeking = Decoder(path, 2, 1, 2);
    EXPECT_FALSE(seeking->Init(0, 0));
    EXPECT_EQ(capture.Count("Seek error"), 1u);
  }

  const std::string path = scratch.File("damaged.flac");
  ASSERT_TRUE(audiotest::WriteFlac(path, audiotest::Widen(mediatest::TestSignal("noise", 2, 20000)), 2, 16));
  std::vector<uint8_t> bytes = mediatest::ReadFile(path);
  // Flips bits in 64 bytes starting at the middle of the file.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
  mediatest::WriteFile(path, bytes);
  TraceCapture capture;
  auto decoder = Decoder(path, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  EXPECT_EQ(d.last, -1);
  // Fewer than the 40000 samples (20000 stereo frames) that the whole file would give.
  EXPECT_LT(d.pcm.size(), 40000u);
  EXPECT_GE(capture.Count("Got error callback: "), 1u);
}

TEST(PcmDecoderFlac, StreamInfoOverridesTheRecord) {
  ExpectedErrors expected("Assertion failure <_source");
  TempFolder scratch;
  const std::string path = scratch.File("mono48.flac");
  ASSERT_TRUE(audiotest::WriteFlac(path, audiotest::Widen(mediatest::TestSignal("tone", 1, 4800)), 1, 16, 48000));
  TraceCapture capture;
  auto decoder = Decoder(path, 2);  // the record says stereo at 44.1 kHz
  ASSERT_TRUE(decoder->Init(0, 0));
  EXPECT_EQ(capture.Count("Assertion failure <_sourceSamplingInHertz == metadata->data.stream_info.sample_rate>"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <_sourceNumberOfChannels == metadata->data.stream_info.channels>"), 1u);
  // The file's stream info wins over the record. Its 4800 mono frames at 48 kHz come out as 9600
  // samples, two per frame.
  EXPECT_EQ(DecodeAll(*decoder).pcm.size(), 9600u);
}
