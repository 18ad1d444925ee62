#include "MusicTranscoder/PcmDecoderOgg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"


namespace {

struct Decoded {
  int last = 0;
  std::vector<int16_t> pcm;
};

Decoded DecodeAll(PcmDecoder& decoder) {
  Decoded d;
  for (int guard = 0; guard < 100000; ++guard) {
    d.last = decoder.WaitForUpdate();
    if (d.last <= 0) break;
    int count = 0;
    const int16_t* samples = decoder.GetPcmBuffer(count);
    d.pcm.insert(d.pcm.end(), samples, samples + count);
  }
  return d;
}

std::unique_ptr<PcmDecoderOgg> Decoder(const std::string& path, uint16_t channels, uint32_t start = 0,
                                       uint32_t duration = 0) {
  return std::make_unique<PcmDecoderOgg>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
}

// How closely the decoded signal follows the source (1 for identical).
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t to) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = from; i < to; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb + 1);
}

}  // namespace

TEST(PcmDecoderOgg, DecodesToTheSourceLength) {
  TempFolder scratch;
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    const std::vector<int16_t> source = mediatest::TestSignal("tone", channels, 30000);
    const std::string path = scratch.File("tone.ogg");
    ASSERT_TRUE(audiotest::WriteOgg(path, source, channels));
    auto decoder = Decoder(path, static_cast<uint16_t>(channels));
    ASSERT_TRUE(decoder->Init(0, 0));
    EXPECT_EQ(decoder->GetNumberOfChannels(), channels);
    Decoded d = DecodeAll(*decoder);
    EXPECT_EQ(d.last, 0);
    ASSERT_EQ(d.pcm.size(), source.size());
    EXPECT_GT(Correlation(source, d.pcm, 4000, source.size() - 4000), 0.95);
    EXPECT_EQ(decoder->WaitForUpdate(), 0);
  }
}

TEST(PcmDecoderOgg, StartSecondSeeksWhenTheDurationIsKnown) {
  TempFolder scratch;
  const std::vector<int16_t> source = mediatest::TestSignal("tone", 2, 3 * 44100);
  const std::string path = scratch.File("three-seconds.ogg");
  ASSERT_TRUE(audiotest::WriteOgg(path, source, 2));
  const struct {
    uint32_t start, duration;
    size_t frames;
  } cases[] = {{2, 3, 44100}, {2, 0, 3 * 44100}, {0, 3, 3 * 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " of " << c.duration);
    auto decoder = Decoder(path, 2, c.start, c.duration);
    ASSERT_TRUE(decoder->Init(0, 0));
    EXPECT_EQ(DecodeAll(*decoder).pcm.size(), 2 * c.frames);
  }
}

TEST(PcmDecoderOgg, OpenAndDecodeFailures) {
  ExpectedErrors expected({"Unable to open file: ", "Unable to initialize file: ", "OggVorbis Decode Error"});
  TempFolder scratch;
  TraceCapture capture;
  auto missing = Decoder(scratch.File("missing.ogg"), 2);
  EXPECT_FALSE(missing->Init(0, 0));
  EXPECT_EQ(capture.Count("Unable to open file: " + scratch.File("missing.ogg") + " with error 2"), 1u);

  const std::string garbage = scratch.File("garbage.ogg");
  mediatest::WriteFile(garbage, std::vector<uint8_t>(5000, 0x33));
  auto notOgg = Decoder(garbage, 2);
  EXPECT_FALSE(notOgg->Init(0, 0));
  EXPECT_EQ(capture.Count("Unable to initialize file: " + garbage), 1u);

  // A page lost in the middle is a hole in the stream: an error.
  const std::string path = scratch.File("holed.ogg");
  ASSERT_TRUE(audiotest::WriteOgg(path, mediatest::TestSignal("noise", 2, 3 * 44100), 2));
  std::vector<uint8_t> bytes = mediatest::ReadFile(path);
  const size_t middle = bytes.size() / 2;
  const std::string pageMark = "OggS";
  auto page = std::search(bytes.begin() + middle, bytes.end(), pageMark.begin(), pageMark.end());
  auto next = std::search(page + 4, bytes.end(), pageMark.begin(), pageMark.end());
  ASSERT_NE(next, bytes.end());
  bytes.erase(page, next);
  mediatest::WriteFile(path, bytes);
  auto holed = Decoder(path, 2);
  ASSERT_TRUE(holed->Init(0, 0));
  EXPECT_EQ(DecodeAll(*holed).last, -1);
  EXPECT_EQ(capture.Count("OggVorbis Decode Error from file " + path), 1u);
}
