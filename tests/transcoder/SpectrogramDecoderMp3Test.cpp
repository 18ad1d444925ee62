#include "MusicTranscoder/ClientFingerprint.h"
#include "MusicTranscoder/SpectrogramBinning.h"
#include "MusicTranscoder/SpectrogramDecoderMp3.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/Mp3TestEncoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>

using mediatest::EncodeMp3;
using mediatest::ForEachFrame;
using mediatest::Mp3Settings;
using mediatest::MusicSignal;
using mediatest::WriteFile;

namespace {

bool Fingerprint(const std::string& path, uint16_t channels, uint32_t start, uint32_t length,
                 std::vector<uint8_t>& out, uint32_t rate = 44100) {
  return ClientFingerprint::OfRange(QelFilePath(path.c_str()), FILETYPE_MP3, channels, rate, start, length, out);
}

// A stream of whole frames with the third byte of every header masked and
// set: the bit-rate index, the rate, padding and the private bit.
std::vector<uint8_t> EditHeaders(std::vector<uint8_t> mp3, uint8_t mask2, uint8_t set2) {
  ForEachFrame(mp3, [&](size_t offset, const MP3Frame&) {
    mp3[offset + 2] = static_cast<uint8_t>((mp3[offset + 2] & mask2) | set2);
  });
  return mp3;
}

class SpectrogramDecoderMp3Test : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = _scratch.File(name);
    WriteFile(path, bytes);
    return path;
  }
  TempFolder _scratch;
};

}  // namespace

// Each granule adds 576 / 44100 s in single precision: 76 granules make a
// second, 765 ten; a range of 0 seconds has none.
TEST_F(SpectrogramDecoderMp3Test, GranulesPerRange) {
  const std::string path = Write("mono.mp3", EncodeMp3({1, MONO, 32}, MusicSignal(1, 11 * 44100 + 20000)));
  const struct {
    uint32_t start, length;
    size_t bytes;
  } cases[] = {{0, 1, 3040}, {2, 1, 3040}, {0, 10, 30600}, {1, 10, 30600}, {3, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
    std::vector<uint8_t> fingerprint;
    ASSERT_TRUE(Fingerprint(path, 1, c.start, c.length, fingerprint));
    EXPECT_EQ(fingerprint.size(), c.bytes);
  }
  // The range is cut short by the end of the file, which is no error.
  std::vector<uint8_t> tail;
  ASSERT_TRUE(Fingerprint(path, 1, 10, 5, tail));
  EXPECT_GT(tail.size(), 40u * 30);
  EXPECT_LT(tail.size(), 40u * 76 * 2);
}

TEST_F(SpectrogramDecoderMp3Test, OnlyRecordsAt44100HzAndMp3Files) {
  ExpectedErrors expected("Sampling rate 48000d is not supported.");
  const std::string path = Write("tone.mp3", EncodeMp3({}, MusicSignal(2, 44100)));
  TraceCapture capture;
  std::vector<uint8_t> fingerprint;
  EXPECT_FALSE(Fingerprint(path, 2, 0, 1, fingerprint, 48000));
  EXPECT_EQ(capture.Count("Sampling rate 48000d is not supported."), 1u);
  EXPECT_FALSE(ClientFingerprint::OfRange(QelFilePath(path.c_str()), FILETYPE_M4A, 2, 44100, 0, 1, fingerprint));
  EXPECT_TRUE(fingerprint.empty());
}

// A pure tone puts its energy in the bands whose triangles cover its line
// (frequency / 38 Hz): the compressed record gives one of them 255 and the
// bands away from it little. The first frame after the seek refers back to
// a bit reservoir before the seek point, so its two granules are silent
// (all 255), and keep their place in time.
TEST_F(SpectrogramDecoderMp3Test, SinePeaksInItsBand) {
  SpectrogramBinning binning;
  binning.BuildBands();
  const struct {
    double hertz;
    int firstBand, lastBand;
  } cases[] = {{1000.0, 20, 21}, {500.0, 4, 5}, {1500.0, 28, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hertz);
    const std::string path =
        Write("sine.mp3", EncodeMp3({2, JOINT_STEREO, 128}, mediatest::Sine(2, 3 * 44100, c.hertz, 0.5)));
    std::vector<uint8_t> fingerprint;
    ASSERT_TRUE(Fingerprint(path, 2, 1, 1, fingerprint));
    ASSERT_EQ(fingerprint.size(), 3040u);
    for (size_t g = 0; g < fingerprint.size(); g += 40) {
      SCOPED_TRACE(g / 40);
      const uint8_t* bands = fingerprint.data() + g + 8;
      if (g < 80) {
        EXPECT_EQ(std::count(bands, bands + 32, 255), 32);
        continue;
      }
      const int loudest = static_cast<int>(std::max_element(bands, bands + 32) - bands);
      EXPECT_GE(loudest, c.firstBand);
      EXPECT_LE(loudest, c.lastBand);
      EXPECT_EQ(bands[loudest], 255);
      for (int b = 0; b < 32; ++b) {
        if (b < c.firstBand - 3 || b > c.lastBand + 3) {
          EXPECT_LT(bands[b], 40) << b;
        }
      }
    }
    const double line = c.hertz / 38.0;
    EXPECT_GE(line, binning.BandStart(c.firstBand));
    EXPECT_LE(line, binning.BandEnd(c.lastBand));
  }
}

// Bad input ends with the error results and their messages, never a crash.
TEST_F(SpectrogramDecoderMp3Test, BadInput) {
  ExpectedErrors expected({"Bad read in file: ", "MP3 Couldn't seek to time", "Unsupported change of format",
                           "MP3 decoding error", "Bad MP3Header in file: ", "Unable to open file: "});
  const std::vector<uint8_t> good = EncodeMp3({}, MusicSignal(2, 3 * 44100));
  TraceCapture capture;
  std::vector<uint8_t> fingerprint;

  // A start second past the end of the file.
  const std::string goodPath = Write("good.mp3", good);
  EXPECT_FALSE(Fingerprint(goodPath, 2, 30, 1, fingerprint));
  EXPECT_EQ(capture.Count("MP3 Couldn't seek to time 30, in file: " + goodPath + " [error:-3]"), 1u);

  // The stream has another channel count than the record.
  EXPECT_FALSE(Fingerprint(goodPath, 1, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("Unsupported change of format from  44100 Hz to 44100 Hz and 1 channels to 2"), 1u);

  // MPEG-2 at 22050 Hz where the record says 44100.
  const std::string mpeg2 = Write("mpeg2.mp3", EncodeMp3({2, JOINT_STEREO, 64, 22050}, MusicSignal(2, 22050, 22050)));
  EXPECT_FALSE(Fingerprint(mpeg2, 2, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("Unsupported change of format from  44100 Hz to 22050 Hz"), 1u);

  // Free format: the bit-rate index of every header set to 0.
  const std::string free = Write("free.mp3", EditHeaders(good, 0x0F, 0x00));
  EXPECT_FALSE(Fingerprint(free, 2, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("MP3 decoding error: free-format streams are not supported"), 1u);
  EXPECT_FALSE(Fingerprint(free, 2, 1, 1, fingerprint));
  EXPECT_EQ(capture.Count("MP3 Couldn't seek to time 1, in file: " + free + " [error:-4]"), 1u);

  // Layer II: 160 kbit/s frames of 522 bytes.
  std::vector<uint8_t> layer2Frames;
  for (int k = 0; k < 50; ++k) {
    std::vector<uint8_t> frame(522, 0);
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0x90;
    layer2Frames.insert(layer2Frames.end(), frame.begin(), frame.end());
  }
  const std::string layer2 = Write("layer2.mp3", layer2Frames);
  EXPECT_FALSE(Fingerprint(layer2, 2, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("MP3 decoding error: only MPEG-1 Layer III streams are supported"), 1u);

  // Neither a folder (no regular file) nor a missing file opens.
  const std::string folder = _scratch.File("folder.mp3");
  mkdir(folder.c_str(), 0700);
  EXPECT_FALSE(Fingerprint(folder, 2, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("Unable to open file: " + folder + " with error " + std::to_string(EISDIR)), 1u);
  EXPECT_FALSE(Fingerprint(_scratch.File("missing.mp3"), 2, 0, 1, fingerprint));
  EXPECT_EQ(capture.Count("Unable to open file: " + _scratch.File("missing.mp3") + " with error 2"), 1u);

  // No MP3 at all: no granule, an empty fingerprint.
  const std::string text = Write("text.mp3", std::vector<uint8_t>(5000, 'x'));
  EXPECT_TRUE(Fingerprint(text, 2, 0, 1, fingerprint));
  EXPECT_TRUE(fingerprint.empty());
}

// Damaged and cut streams decode to the end or to an error, never a crash,
// a hang or a line that is not a number.
TEST_F(SpectrogramDecoderMp3Test, DamagedStreamsEndCleanly) {
  ExpectedErrors anyError("");
  const std::vector<uint8_t> clean = EncodeMp3({2, JOINT_STEREO, 96, 44100, false, true}, MusicSignal(2, 2 * 44100, 44100, 4000));
  std::mt19937 random(5);
  for (int run = 0; run < 60; ++run) {
    std::vector<uint8_t> bytes = clean;
    for (int e = 1 + random() % 60; e > 0; --e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (run % 3 == 0) bytes.resize(random() % bytes.size());
    const std::string path = Write("damaged.mp3", bytes);
    SpectrogramDecoderMp3 decoder(QelFilePath(path.c_str()), 2, 44100, run % 2, 2);
    if (!decoder.Init(0)) continue;
    int result, granules = 0;
    while ((result = decoder.DecodeGranule()) == 1) {
      for (int k = 0; k < 576; ++k) ASSERT_TRUE(std::isfinite(decoder.Granule()[k]));
      ++granules;
    }
    ASSERT_LE(granules, 2 * 77);
    EXPECT_GE(result, -1);
  }
}
