/*
 * Exercises the AAC decoder on MP4 files: the gapless values it reports from an edit list or an
 * iTunSMPB item, its refusal of files without audio or with a configuration faad2 rejects, the
 * object types FaadDecoder accepts, and how damaged or cut access units end decoding. Rebuilt
 * copies the stereo fixture's access units into a fresh one-chunk file. Test files then differ
 * from the fixture only in their user data or in bytes patched afterwards. Each test captures the
 * trace log and counts the exact messages it expects.
 */
#include "MusicTranscoder/PcmDecoderAac.h"
#include "MusicTranscoder/FaadDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4File.h"
#include "tests/media/Mp4TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::Decoded;
using audiotest::DecodeAll;
using mediatest::FixturePath;
using namespace mp4test;

namespace {

// The fixtures: 9192 frames of the test tone, encoded by ffmpeg in ten
// access units after one unit of priming (edit list: media time 1024).
constexpr int kSourceFrames = 9192;

// Only the path and channel count vary; the sample rate is fixed at 44100 and every other argument
// at 0.
std::unique_ptr<PcmDecoderAac> Decoder(const std::string& path, uint16_t channels) {
  return std::make_unique<PcmDecoderAac>(QelFilePath(path.c_str()), 0, channels, 44100, 0, 0);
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
  // Samples are numbered from 1, so the loop runs up to the count inclusive. Each sample is read
  // whole and its size recorded for the sample-size table.
  for (Mp4SampleId s = 1; s <= fixture->GetTrackNumberOfSamples(track); ++s) {
    std::vector<uint8_t> sample(fixture->GetSampleSize(track, s));
    uint32_t size = 0;
    fixture->ReadSample(track, s, sample.data(), static_cast<uint32_t>(sample.size()), &size);
    media.insert(media.end(), sample.begin(), sample.end());
    boxes.sizes.push_back(size);
  }
  // Every access unit counts as 1024 frames, both in the track duration and in the single
  // time-to-sample entry.
  boxes.duration = static_cast<uint32_t>(boxes.sizes.size() * 1024);
  boxes.stts = {{static_cast<uint32_t>(boxes.sizes.size()), 1024}};
  // One sample-to-chunk entry: chunk 1 holds all samples and uses sample description 1.
  boxes.stsc = {{1, static_cast<uint32_t>(boxes.sizes.size()), 1}};
  // A placeholder offset; this first moov is built only to learn its size.
  boxes.chunkOffsets = {0};
  const Bytes ftyp = Ftyp("M4A ", {"M4A ", "mp42"});
  Bytes moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  // The media begins after the file type box, the moov and the 8-byte mdat header, so the moov is
  // rebuilt with that offset.
  boxes.chunkOffsets = {ftyp.size() + moov.size() + 8};
  moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  return Cat({ftyp, moov, Box("mdat", media)});
}

}  // namespace

TEST(PcmDecoderAac, GaplessValuesAllowForTheUnitFaadHoldsBack) {
  // Names the one error this test provokes, from the unopened decoder at the end.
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
  // The decoder should report the priming stated in this item less the 1024 frames faad2
  // withholds, as the case row shows.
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
    // Seeded with 7 so each case shows what GetGaplessInfo writes. Even when it returns false, it
    // sets both values, to -1 where nothing is known.
    int64_t delay = 7, total = 7;
    EXPECT_EQ(decoder->GetGaplessInfo(delay, total), c.known);
    EXPECT_EQ(delay, c.delay);
    EXPECT_EQ(total, c.total);
  }

  TraceCapture capture;
  // Init is never called, so the file is not open: GetGaplessInfo returns false and logs once.
  auto unopened = Decoder(FixturePath("aac-tagged.m4a"), 2);
  int64_t delay = 0, total = 0;
  EXPECT_FALSE(unopened->GetGaplessInfo(delay, total));
  EXPECT_EQ(capture.Count("MP4 not opened."), 1u);
}

TEST(PcmDecoderAac, RefusesWhatItCannotDecode) {
  ExpectedErrors expected("Could not initialize decoder for file");
  TempFolder scratch;
  TrackBoxes video;
  video.sizes = {4};
  video.stts = {{1, 1024}};
  video.stsc = {{1, 1, 1}};
  video.chunkOffsets = {0};
  Bytes trak = Trak(video);
  // Subtracting one from the end iterator leaves out the literal's terminating null, so only the
  // four letters are matched. The first "soun" is overwritten with "vide", leaving a track that is
  // not audio.
  std::copy_n("vide", 4, std::search(trak.begin(), trak.end(), std::begin("soun"), std::end("soun") - 1));
  const std::string noAudio = scratch.File("video.m4a");
  mediatest::WriteFile(noAudio, Cat({Ftyp("M4A ", {}), Box("moov", trak)}));
  const std::string noConfig = scratch.File("noconfig.m4a");
  {
    // Rebuilt without items. The search below finds the decoder configuration bytes, and the byte
    // two past the match is zeroed.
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

// faad2 is set up only for the AAC music comes in: LC or main, with SBR over
// it or not. Its decoders of long-term prediction, error-resilient and
// low-delay AAC, which it would take, are never handed a file's audio.
TEST(PcmDecoderAac, OnlyTheObjectTypesOfMusicAreDecoded) {
  ExpectedErrors expected("AAC of audio object type");
  const struct {
    const char* name;
    Bytes config;
    bool taken;
  } cases[] = {
      {"LC", {0x12, 0x10}, true},
      {"main", {0x0A, 0x10}, true},
      {"LC with SBR", {0x2B, 0x92, 0x08, 0x00}, true},
      {"LTP", {0x22, 0x10}, false},
      {"error-resilient LC", {0x8A, 0x10, 0x00}, false},
      {"low delay", {0xBA, 0x10, 0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    // FaadDecoder is used directly: Open first, then Init with the raw configuration bytes, which
    // reports rate and channels through its reference arguments.
    FaadDecoder decoder;
    ASSERT_TRUE(decoder.Open());
    uint64_t rate = 0, channels = 0;
    EXPECT_EQ(decoder.Init(c.config.data(), static_cast<uint32_t>(c.config.size()), rate, channels), c.taken);
    // A refused object type logs its rejection exactly once; an accepted one logs nothing.
    EXPECT_EQ(capture.Count("AAC of audio object type"), c.taken ? 0u : 1u);
  }
}

TEST(PcmDecoderAac, DamagedAccessUnitsFail) {
  ExpectedErrors expected({"AAC decoding error: ", "FAAD Decode Error", "Couldn't read frame"});
  TempFolder scratch;
  Bytes file = mediatest::ReadFile(FixturePath("aac-tagged.m4a"));
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(file.data(), file.size());
  const Mp4TrackId track = mp4->FindFirstAudioTrackId();
  const uint64_t third = mp4->GetSampleOffset(track, 3);
  // Every byte of the third access unit is overwritten in place, at the offset found through the
  // in-memory parse.
  for (uint32_t i = 0; i < mp4->GetSampleSize(track, 3); ++i) file[third + i] = 0xFF;
  const std::string damaged = scratch.File("damaged.m4a");
  mediatest::WriteFile(damaged, file);
  // Cut inside the last access unit, the media data running to the end of
  // the file: the table lists more than the file holds.
  Bytes cutFile = Rebuilt({});
  // The four bytes before the "mdat" name hold the box size. A size of zero makes the box run to
  // the end of the file, so the cut file still parses.
  const auto mdat = std::search(cutFile.begin(), cutFile.end(), std::begin("mdat"), std::end("mdat") - 1) - 4;
  std::fill(mdat, mdat + 4, 0);
  std::unique_ptr<Mp4File> cutMp4 = Mp4File::OpenMemory(cutFile.data(), cutFile.size());
  // Only 3 bytes of the tenth access unit are kept, while the sample table still lists it whole.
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
  // There are ten units: the first yields nothing and the tenth cannot be read. That leaves eight
  // buffers, from units 2 to 9, before the -1.
  EXPECT_EQ(d.counts.size(), 8u);
  EXPECT_EQ(capture.Count("Couldn't read frame 10 from m4a file " + truncated), 1u);
}
