#include "MusicTranscoder/PcmDecoderAac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4File.h"
#include "tests/media/Mp4TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"

using mediatest::FixturePath;
using namespace mp4test;

namespace {

// The fixtures: 9192 frames of the test tone, encoded by ffmpeg in ten
// access units after one unit of priming (edit list: media time 1024).
constexpr int kSourceFrames = 9192;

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

std::unique_ptr<PcmDecoderAac> Decoder(const std::string& path, uint16_t channels, uint32_t start = 0,
                                       uint32_t duration = 0) {
  return std::make_unique<PcmDecoderAac>(QelFilePath(path.c_str()), duration, channels, 44100, start, 0);
}

double Correlation(const std::vector<int16_t>& source, int sourceChannels, const std::vector<int16_t>& decoded,
                   int channel) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 1000; i < kSourceFrames - 1000; ++i) {
    const double a = source[static_cast<size_t>(i) * sourceChannels + (sourceChannels == 1 ? 0 : channel)];
    const double b = decoded[static_cast<size_t>(i) * 2 + channel];
    ab += a * b;
    aa += a * a;
    bb += b * b;
  }
  return ab / std::sqrt(aa * bb + 1);
}

// The stereo fixture's access units in a file of our own: one chunk, no
// edit list, and the given items.
Bytes Rebuilt(const Bytes& items) {
  std::unique_ptr<Mp4File> fixture = Mp4File::Open(FixturePath("aac-tagged.m4a"));
  const Mp4TrackId track = fixture->FindFirstAudioTrackId();
  TrackBoxes boxes;
  boxes.timeScale = 44100;
  fixture->GetTrackEsConfiguration(track, boxes.decoderSpecific);
  Bytes media;
  for (Mp4SampleId s = 1; s <= fixture->GetTrackNumberOfSamples(track); ++s) {
    std::vector<uint8_t> sample(fixture->GetSampleSize(track, s));
    uint32_t size = 0;
    fixture->ReadSample(track, s, sample.data(), static_cast<uint32_t>(sample.size()), &size);
    media.insert(media.end(), sample.begin(), sample.end());
    boxes.sizes.push_back(size);
  }
  boxes.duration = static_cast<uint32_t>(boxes.sizes.size() * 1024);
  boxes.stts = {{static_cast<uint32_t>(boxes.sizes.size()), 1024}};
  boxes.stsc = {{1, static_cast<uint32_t>(boxes.sizes.size()), 1}};
  boxes.chunkOffsets = {0};
  const Bytes ftyp = Ftyp("M4A ", {"M4A ", "mp42"});
  Bytes moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  boxes.chunkOffsets = {ftyp.size() + moov.size() + 8};
  moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  return Cat({ftyp, moov, Box("mdat", media)});
}

}  // namespace

// faad2 writes nothing for the first access unit, which here is exactly the
// encoder's priming; mono comes out as stereo.
TEST(PcmDecoderAac, FirstUnitYieldsNothingAndMonoComesOutAsStereo) {
  const struct {
    const char* file;
    int channels;
  } cases[] = {{"aac-tagged.m4a", 2}, {"aac-mono.m4a", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TraceCapture capture;
    auto decoder = Decoder(FixturePath(c.file), static_cast<uint16_t>(c.channels));
    ASSERT_TRUE(decoder->Init(0, 0));
    EXPECT_EQ(decoder->GetNumberOfChannels(), 2);
    Decoded d = DecodeAll(*decoder);
    EXPECT_EQ(d.last, 0);
    EXPECT_EQ(d.counts, std::vector<int>(9, 2048));
    ASSERT_EQ(d.pcm.size(), 9u * 2048);
    // Lined up with the source from the first sample on.
    const std::vector<int16_t> source = mediatest::TestSignal("tone", c.channels, kSourceFrames);
    for (int channel = 0; channel < 2; ++channel) EXPECT_GT(Correlation(source, c.channels, d.pcm, channel), 0.9);
    EXPECT_EQ(decoder->WaitForUpdate(), 0);
    EXPECT_EQ(capture.Count(""), 0u);
  }
}

TEST(PcmDecoderAac, GaplessValuesAllowForTheUnitFaadHoldsBack) {
  ExpectedErrors expected("MP4 not opened.");
  TempFolder scratch;
  const struct {
    const char* name;
    std::string file;
    bool fixture;
    bool known;
    int64_t delay, total;
  } cases[] = {
      // The edit list's priming is the unit faad2 drops: only the end goes.
      {"edit list", "aac-tagged.m4a", true, true, 0, kSourceFrames},
      {"iTunSMPB", "smpb.m4a", false, true, 2112 - 1024, 4515524},
      {"iTunSMPB with less priming than one unit", "short.m4a", false, false, -1000, 9000},
      {"neither", "plain.m4a", false, false, -1, -1},
  };
  mediatest::WriteFile(scratch.File("smpb.m4a"),
                       Rebuilt(Freeform("com.apple.iTunes", "iTunSMPB",
                                        " 00000000 00000840 0000037C 000000000044E6C4 00000000")));
  mediatest::WriteFile(scratch.File("short.m4a"),
                       Rebuilt(Freeform("com.apple.iTunes", "iTunSMPB", " 00000000 00000018 0 2328")));
  mediatest::WriteFile(scratch.File("plain.m4a"), Rebuilt(TextItem("\xa9nam", "Plain")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.fixture ? FixturePath(c.file) : scratch.File(c.file);
    auto decoder = Decoder(path, 2);
    ASSERT_TRUE(decoder->Init(0, 0));
    int64_t delay = 7, total = 7;
    EXPECT_EQ(decoder->GetGaplessInfo(delay, total), c.known);
    EXPECT_EQ(delay, c.delay);
    EXPECT_EQ(total, c.total);
  }

  TraceCapture capture;
  auto unopened = Decoder(FixturePath("aac-tagged.m4a"), 2);
  int64_t delay = 0, total = 0;
  EXPECT_FALSE(unopened->GetGaplessInfo(delay, total));
  EXPECT_EQ(capture.Count("MP4 not opened."), 1u);
}

TEST(PcmDecoderAac, StartSecondBeginsAtItsSyncSample) {
  // Second 1 of 2 is media time 5108: the fifth access unit. The decoder
  // is set up afresh there, so that unit yields nothing either.
  auto decoder = Decoder(FixturePath("aac-tagged.m4a"), 2, 1, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  EXPECT_EQ(d.last, 0);
  EXPECT_EQ(d.counts, std::vector<int>(5, 2048));

  auto pastTheEnd = Decoder(FixturePath("aac-tagged.m4a"), 2, 5, 2);
  EXPECT_FALSE(pastTheEnd->Init(0, 0));
  EXPECT_EQ(pastTheEnd->WaitForUpdate(), 0);
}

TEST(PcmDecoderAac, RefusesWhatItCannotDecode) {
  ExpectedErrors expected({"Cannot open ", "Could not initialize decoder for file"});
  TempFolder scratch;
  const std::string garbage = scratch.File("garbage.m4a");
  mediatest::WriteFile(garbage, Bytes(3000, 0x21));
  TrackBoxes video;
  video.sizes = {4};
  video.stts = {{1, 1024}};
  video.stsc = {{1, 1, 1}};
  video.chunkOffsets = {0};
  Bytes trak = Trak(video);
  std::copy_n("vide", 4, std::search(trak.begin(), trak.end(), std::begin("soun"), std::end("soun") - 1));
  const std::string noAudio = scratch.File("video.m4a");
  mediatest::WriteFile(noAudio, Cat({Ftyp("M4A ", {}), Box("moov", trak)}));
  const std::string noConfig = scratch.File("noconfig.m4a");
  {
    Bytes file = Rebuilt({});
    // A configuration faad2 refuses: object type 0.
    const Bytes config = {0x05, 0x05, 0x12, 0x10};
    auto at = std::search(file.begin(), file.end(), config.begin(), config.end());
    ASSERT_NE(at, file.end());
    at[2] = 0x00;
    mediatest::WriteFile(noConfig, file);
  }
  const struct {
    std::string path;
    std::string message;
    int level;
  } cases[] = {
      {garbage, "Cannot open " + garbage, 3},
      {noAudio, "File " + noAudio + " contains no AUDIO track", 2},
      {noConfig, "Could not initialize decoder for file " + noConfig, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TraceCapture capture;
    auto decoder = Decoder(c.path, 2);
    EXPECT_FALSE(decoder->Init(0, 0));
    ASSERT_EQ(capture.Count(c.message), 1u);
    EXPECT_EQ(capture.Matching(c.message)[0].level, c.level);
  }
}

TEST(PcmDecoderAac, DamagedAccessUnitsFail) {
  ExpectedErrors expected({"AAC decoding error: ", "FAAD Decode Error", "Couldn't read frame"});
  TempFolder scratch;
  Bytes file = mediatest::ReadFile(FixturePath("aac-tagged.m4a"));
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(file.data(), file.size());
  const Mp4TrackId track = mp4->FindFirstAudioTrackId();
  const uint64_t third = mp4->GetSampleOffset(track, 3);
  for (uint32_t i = 0; i < mp4->GetSampleSize(track, 3); ++i) file[third + i] = 0xFF;
  const std::string damaged = scratch.File("damaged.m4a");
  mediatest::WriteFile(damaged, file);
  // Cut inside the last access unit, the media data running to the end of
  // the file: the table lists more than the file holds.
  Bytes cutFile = Rebuilt({});
  const auto mdat = std::search(cutFile.begin(), cutFile.end(), std::begin("mdat"), std::end("mdat") - 1) - 4;
  std::fill(mdat, mdat + 4, 0);
  std::unique_ptr<Mp4File> cutMp4 = Mp4File::OpenMemory(cutFile.data(), cutFile.size());
  cutFile.resize(cutMp4->GetSampleOffset(cutMp4->FindFirstAudioTrackId(), 10) + 3);
  const std::string truncated = scratch.File("truncated.m4a");
  mediatest::WriteFile(truncated, cutFile);

  TraceCapture capture;
  auto decoder = Decoder(damaged, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  EXPECT_EQ(DecodeAll(*decoder).last, -1);
  EXPECT_EQ(capture.Count("FAAD Decode Error 2 from m4a file " + damaged), 1u);

  auto cut = Decoder(truncated, 2);
  ASSERT_TRUE(cut->Init(0, 0));
  Decoded d = DecodeAll(*cut);
  EXPECT_EQ(d.last, -1);
  EXPECT_EQ(d.counts.size(), 8u);
  EXPECT_EQ(capture.Count("Couldn't read frame 10 from m4a file " + truncated), 1u);
}
