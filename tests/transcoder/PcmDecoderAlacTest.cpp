#include "MusicTranscoder/PcmDecoderAlac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4File.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"

using mediatest::FixturePath;

namespace {

// The fixtures hold 9192 frames of the test tone in packets of 4096.
constexpr int kFrames = 9192;

struct Decoded {
  int last = 0;
  std::vector<int16_t> pcm;
  std::vector<int> counts;
};

Decoded DecodeAll(PcmDecoder& decoder) {
  Decoded d;
  for (int guard = 0; guard < 100000; ++guard) {
    d.last = decoder.WaitForUpdate();
    if (d.last <= 0) break;
    int count = 0;
    const int16_t* samples = decoder.GetPcmBuffer(count);
    d.pcm.insert(d.pcm.end(), samples, samples + count);
    d.counts.push_back(count);
  }
  return d;
}

std::unique_ptr<PcmDecoderAlac> Decoder(const std::string& path, uint16_t channels, uint32_t start = 0,
                                        uint32_t duration = 0) {
  return std::make_unique<PcmDecoderAlac>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
}

}  // namespace

TEST(PcmDecoderAlac, DecodesThePacketsExactly) {
  const struct {
    const char* file;
    int channels;
  } cases[] = {{"alac-stereo16.m4a", 2}, {"alac-mono16.m4a", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto decoder = Decoder(FixturePath(c.file), 2);  // the record's count does not matter
    ASSERT_TRUE(decoder->Init(0, 0));
    EXPECT_EQ(decoder->GetNumberOfChannels(), c.channels);
    Decoded d = DecodeAll(*decoder);
    EXPECT_EQ(d.last, 0);
    EXPECT_EQ(d.counts, (std::vector<int>{4096 * c.channels, 4096 * c.channels, 1000 * c.channels}));
    EXPECT_EQ(d.pcm, mediatest::TestSignal("tone", c.channels, kFrames));
    EXPECT_EQ(decoder->WaitForUpdate(), 0);
  }
}

TEST(PcmDecoderAlac, StartSecondBeginsAtItsSyncSample) {
  // Second 1 of 2 is the middle of the track: inside the second packet.
  auto decoder = Decoder(FixturePath("alac-stereo16.m4a"), 2, 1, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  const std::vector<int16_t> source = mediatest::TestSignal("tone", 2, kFrames);
  EXPECT_EQ(d.pcm, std::vector<int16_t>(source.begin() + 2 * 4096, source.end()));

  auto pastTheEnd = Decoder(FixturePath("alac-stereo16.m4a"), 2, 3, 2);
  EXPECT_FALSE(pastTheEnd->Init(0, 0));
}

TEST(PcmDecoderAlac, RefusesFilesItCannotDecode) {
  ExpectedErrors expected({"Unsupported Apple Lossless configuration", "Cannot open "});
  TempFolder scratch;
  // Twenty-four bits per sample would not come out as 16-bit PCM.
  std::vector<uint8_t> deep = mediatest::ReadFile(FixturePath("alac-stereo16.m4a"));
  const std::string alac = "alac";
  auto entry = std::search(deep.begin(), deep.end(), alac.begin(), alac.end());
  auto inner = std::search(entry + 4, deep.end(), alac.begin(), alac.end());
  ASSERT_NE(inner, deep.end());
  ASSERT_EQ(inner[4 + 4 + 4 + 1], 16);  // version and flags, frame length, compatible version
  inner[4 + 4 + 4 + 1] = 24;
  const std::string deepPath = scratch.File("deep.m4a");
  mediatest::WriteFile(deepPath, deep);

  TraceCapture capture;
  // An AAC file has no Apple Lossless configuration: refused quietly.
  auto aac = Decoder(FixturePath("aac-tagged.m4a"), 2);
  EXPECT_FALSE(aac->Init(0, 0));
  EXPECT_EQ(capture.Count(""), 0u);

  auto deepDecoder = Decoder(deepPath, 2);
  EXPECT_FALSE(deepDecoder->Init(0, 0));
  EXPECT_EQ(capture.Count("Unsupported Apple Lossless configuration in file " + deepPath), 1u);

  const std::string missing = scratch.File("missing.m4a");
  auto missingDecoder = Decoder(missing, 2);
  EXPECT_FALSE(missingDecoder->Init(0, 0));
  EXPECT_EQ(capture.Count("Cannot open " + missing), 1u);
}

TEST(PcmDecoderAlac, DamagedPacketEndsWithAnError) {
  ExpectedErrors expected("Decode failed for ALAC file");
  TempFolder scratch;
  std::vector<uint8_t> bytes = mediatest::ReadFile(FixturePath("alac-stereo16.m4a"));
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(bytes.data(), bytes.size());
  const Mp4TrackId track = mp4->FindFirstAudioTrackId();
  // The second packet begins with an element the decoder refuses (coupling).
  const uint64_t second = mp4->GetSampleOffset(track, 2);
  std::fill(bytes.begin() + static_cast<long>(second), bytes.begin() + static_cast<long>(second) + 8, 0x40);
  const std::string path = scratch.File("damaged.m4a");
  mediatest::WriteFile(path, bytes);

  TraceCapture capture;
  auto decoder = Decoder(path, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  EXPECT_EQ(d.last, -1);
  EXPECT_EQ(d.counts.size(), 1u);
  EXPECT_EQ(capture.Count("Decode failed for ALAC file " + path), 1u);
  EXPECT_EQ(decoder->WaitForUpdate(), 0);
}
