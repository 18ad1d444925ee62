/*
 * Tests MusicTranscoder end to end. Source files are either written into a scratch folder (FLAC,
 * Ogg, MP3 of a test tone) or taken from fixtures, and each one goes through the same sequence:
 * CreateTranscoder, then Init, then GetXingHeader and GetNextBuffer until a null buffer. The
 * resulting MP3 is checked with the audiotest helpers for gapless length, range length, album art
 * and pitch. A TraceCapture records what the transcoder logs, and ExpectedErrors keeps expected
 * assertion and error lines from failing the run. A transcoder that fails Init must still answer
 * GetNextBuffer and GetXingHeader with empty results.
 */
#include "MusicTranscoder/MusicTranscoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::Bytes;
using mediatest::FixturePath;

namespace {

// One row of the format table; recordChannels and outputChannels differ where the decoder widens
// mono to stereo (FLAC mono, AAC mono).
struct Source {
  const char* name;
  XFileType type;
  uint16_t recordChannels;  // what the file record states
  int outputChannels;       // what the decoder delivers
  int frames;
  std::function<std::string(const TempFolder&)> make;
};

// Always writes to "source.flac", so a second call in the same scratch folder overwrites the
// first; Widen gets bits - 16, which is 0 for 16-bit and 8 for 24-bit.
std::string Flac(const TempFolder& scratch, int channels, int frames, unsigned bits = 16) {
  const std::string path = scratch.File("source.flac");
  const std::vector<int16_t> pcm = mediatest::TestSignal("tone", channels, frames);
  audiotest::WriteFlac(path, audiotest::Widen(pcm, static_cast<int>(bits) - 16), static_cast<unsigned>(channels),
                       bits);
  return path;
}

std::string Ogg(const TempFolder& scratch, int channels, int frames) {
  const std::string path = scratch.File("source.ogg");
  audiotest::WriteOgg(path, mediatest::TestSignal("tone", channels, frames), channels);
  return path;
}

std::string Mp3(const TempFolder& scratch, int channels, int frames) {
  const std::string path = scratch.File("source.mp3");
  mediatest::WriteFile(path, audiotest::EncodeMp3(mediatest::TestSignal("tone", channels, frames), channels));
  return path;
}

// The helper's argument order differs from CreateTranscoder's, which takes duration before
// channels and start and end last; the sample rate is fixed at 44100, and without art the call
// gets a null pointer and size 0.
std::unique_ptr<MusicTranscoder> Create(const std::string& path, XFileType type, uint16_t channels,
                                        uint32_t duration = 0, uint32_t start = 0, uint32_t end = 0,
                                        uint16_t kbps = 128, const Bytes* art = nullptr,
                                        XFileType dest = FILETYPE_MP3) {
  return std::unique_ptr<MusicTranscoder>(MusicTranscoder::CreateTranscoder(
      QelFilePath(path.c_str()), type, duration, channels, 44100, dest, kbps, art ? art->data() : nullptr,
      art ? static_cast<uint32_t>(art->size()) : 0, start, end));
}

// Every byte the transcoder gives, checking the calling convention: each
// buffer has bytes, and the end stays the end.
Bytes Pull(MusicTranscoder& transcoder) {
  Bytes out;
  // The guard caps the loop at a million buffers, so a transcoder that never ends fails the test
  // instead of hanging it.
  for (int guard = 0; guard < 1000000; ++guard) {
    // Preset to -7 so the checks can tell that GetNextBuffer really wrote the length.
    int length = -7;
    const uint8_t* buffer = transcoder.GetNextBuffer(length);
    if (!buffer) break;
    EXPECT_GT(length, 0);
    out.insert(out.end(), buffer, buffer + length);
  }
  // After the end, one more call must still give null with a length of 0.
  int length = -7;
  EXPECT_EQ(transcoder.GetNextBuffer(length), nullptr);
  EXPECT_EQ(length, 0);
  return out;
}

// The frames of audio that went into a gapless stream, from its tag frame.
int GaplessFrames(const audiotest::Mp3Layout& layout) {
  // Leaves one frame out of the count and takes 1152 samples for each of the others; e.g. 30
  // frames, delay 576, padding 1000 give 29*1152 - 1576 = 31832.
  return (layout.frames - 1) * 1152 - layout.delay - layout.padding;
}

}  // namespace

// Each format comes out as MP3 of the source's exact length (the gapless
// tag states it) and with the channels the decoder delivers.
TEST(MusicTranscoder, EveryFormatTranscodesToItsLength) {
  // The fixture rows ignore the scratch folder and hold 9192 frames each.
  const Source sources[] = {
      {"MP3", FILETYPE_MP3, 2, 2, 30000, [](const TempFolder& s) { return Mp3(s, 2, 30000); }},
      {"MP3 mono", FILETYPE_MP3, 1, 1, 30000, [](const TempFolder& s) { return Mp3(s, 1, 30000); }},
      {"FLAC", FILETYPE_FLAC, 2, 2, 30000, [](const TempFolder& s) { return Flac(s, 2, 30000); }},
      {"FLAC mono", FILETYPE_FLAC, 1, 2, 30000, [](const TempFolder& s) { return Flac(s, 1, 30000); }},
      {"FLAC 24-bit", FILETYPE_FLAC, 2, 2, 30000, [](const TempFolder& s) { return Flac(s, 2, 30000, 24); }},
      {"Ogg Vorbis", FILETYPE_OGGVORBIS, 2, 2, 30000, [](const TempFolder& s) { return Ogg(s, 2, 30000); }},
      {"AAC", FILETYPE_M4A, 2, 2, 9192, [](const TempFolder&) { return FixturePath("aac-tagged.m4a"); }},
      {"AAC mono", FILETYPE_M4A, 1, 2, 9192, [](const TempFolder&) { return FixturePath("aac-mono.m4a"); }},
      {"Apple Lossless", FILETYPE_ALAC, 2, 2, 9192, [](const TempFolder&) { return FixturePath("alac-stereo16.m4a"); }},
      {"Apple Lossless mono", FILETYPE_ALAC, 1, 1, 9192,
       [](const TempFolder&) { return FixturePath("alac-mono16.m4a"); }},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    TempFolder scratch;
    const std::string path = source.make(scratch);
    TraceCapture capture;

    // Duration 1 with start and end 0 asks for the whole file.
    auto gapless = Create(path, source.type, source.recordChannels, 1);
    // The third Init argument asks for the gapless tag; GetXingHeader(nullptr, 0) reports its
    // size, which must match both the first frame and the trailing copy.
    ASSERT_TRUE(gapless->Init(0, 0, true));
    const int tagSize = gapless->GetXingHeader(nullptr, 0);
    const Bytes mp3 = Pull(*gapless);
    const audiotest::Mp3Layout layout = audiotest::InspectMp3(mp3);
    ASSERT_TRUE(layout.trailingTag);
    EXPECT_EQ(layout.trailingTagBytes, static_cast<size_t>(tagSize));
    EXPECT_EQ(layout.firstFrameBytes, static_cast<size_t>(tagSize));
    EXPECT_EQ(GaplessFrames(layout), source.frames);

    // A second transcoder of the same file, now without the tag, for which GetXingHeader reports
    // 0.
    auto plain = Create(path, source.type, source.recordChannels, 1);
    ASSERT_TRUE(plain->Init(0, 0, false));
    EXPECT_EQ(plain->GetXingHeader(nullptr, 0), 0);
    bool ok = false;
    const std::vector<int16_t> pcm = audiotest::DecodeMp3(Pull(*plain), source.outputChannels, ok);
    EXPECT_TRUE(ok);
    // Without the tag a decoder also plays the encoder's delay, its padding
    // and the frame the flush completes.
    const int frames = static_cast<int>(pcm.size()) / source.outputChannels;
    EXPECT_GE(frames, source.frames);
    // Upper bound: the encoder delay plus two 1152-sample frames on top of the source.
    EXPECT_LE(frames, source.frames + layout.delay + 2 * 1152);

    // With an empty text the count is meant to take in any captured line, so a clean transcode
    // logs nothing.
    EXPECT_EQ(capture.Count(""), 0u);
  }
}

// A range stops after (end - start) seconds of samples: 30 s of stereo at
// 44.1 kHz is 2,646,000 samples. The channel count is the decoder's, so a
// mono FLAC file, delivered as stereo, gives the same stretch of audio.
TEST(MusicTranscoder, RangeStopsAfterItsSamples) {
  const struct {
    const char* name;
    int channels;
    int seconds;
    uint32_t start, end;
  } cases[] = {{"30 s of stereo", 2, 36, 5, 35}, {"2 s of mono", 1, 4, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder scratch;
    const std::string path = Flac(scratch, c.channels, c.seconds * 44100);
    auto transcoder = Create(path, FILETYPE_FLAC, static_cast<uint16_t>(c.channels), c.seconds, c.start, c.end);
    ASSERT_TRUE(transcoder->Init(0, 128, true));
    const int frames = GaplessFrames(audiotest::InspectMp3(Pull(*transcoder)));
    const int expected = static_cast<int>(c.end - c.start) * 44100;
    // The limit is checked before each decoder buffer: the last one (a FLAC
    // block) may run past it.
    EXPECT_GE(frames, expected);
    // The upper bound leaves room for the last decoder buffer, which may run past the limit.
    EXPECT_LT(frames, expected + 4608);
  }
}

TEST(MusicTranscoder, AlbumArtOnlyOnWholeFiles) {
  TempFolder scratch;
  const std::string path = Flac(scratch, 2, 3 * 44100);
  // 2000 bytes of filler that start with the JPEG start marker, searched for verbatim in the
  // output.
  Bytes art(2000, 0x24);
  art[0] = 0xFF;
  art[1] = 0xD8;
  // Start 0 is the whole file; start 1 gives the range from 1 s to 2 s of the 3 s file.
  for (uint32_t start : {0u, 1u}) {
    SCOPED_TRACE(start);
    auto transcoder = Create(path, FILETYPE_FLAC, 2, 3, start, start ? 2 : 0, 128, &art);
    ASSERT_TRUE(transcoder->Init(0, 128, false));
    const Bytes mp3 = Pull(*transcoder);
    const bool tagged = std::search(mp3.begin(), mp3.end(), art.begin(), art.end()) != mp3.end();
    EXPECT_EQ(tagged, start == 0);
    // Both the raw art bytes and a non-empty tag must be present only for the whole file.
    EXPECT_EQ(audiotest::InspectMp3(mp3).tagBytes > 0, start == 0);
  }
}

TEST(MusicTranscoder, ConstructionLogsArgumentsItDoesNotExpect) {
  ExpectedErrors expected("Assertion failure <");
  // The logged text of the source-type assertion; WAV trips it, WMA does not.
  const std::string sourceCheck =
      "_sourceFileType == FILETYPE_MP3 || _sourceFileType == FILETYPE_WMA || _sourceFileType == FILETYPE_M4A || "
      "_sourceFileType == FILETYPE_M4B || _sourceFileType == FILETYPE_FLAC || _sourceFileType == "
      "FILETYPE_OGGVORBIS || _sourceFileType == FILETYPE_ALAC";
  // Only the beginning of the longer range assertion, matched as a prefix.
  const std::string rangeCheck = "(endOfRangeInSeconds || startOfRangeInSeconds) ? ((endOfRangeInSeconds && ";
  const struct {
    const char* name;
    XFileType type;
    uint32_t duration, start, end;
    std::vector<std::string> logged;
  } cases[] = {
      {"whole file", FILETYPE_FLAC, 0, 0, 0, {}},
      {"range", FILETYPE_MP3, 60, 10, 40, {}},
      {"WMA passes", FILETYPE_WMA, 60, 0, 0, {}},
      {"WAV", FILETYPE_WAV, 60, 0, 0, {sourceCheck}},
      {"range without a duration", FILETYPE_MP3, 0, 10, 40,
       {"!startOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)",
        "!endOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)", rangeCheck}},
      {"end before start", FILETYPE_MP3, 60, 30, 20, {rangeCheck}},
      {"start without an end", FILETYPE_MP3, 60, 30, 0, {rangeCheck}},
      {"end past the duration", FILETYPE_MP3, 60, 30, 61, {rangeCheck}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    // The path need not exist, because only construction runs here and Init is never called.
    auto transcoder = Create("any.mp3", c.type, 2, c.duration, c.start, c.end);
    // The total number of assertion lines must equal the case's list, and each listed text must
    // appear exactly once.
    ASSERT_EQ(capture.Count("Assertion failure <"), c.logged.size());
    for (const std::string& text : c.logged) EXPECT_EQ(capture.Count("Assertion failure <" + text), 1u) << text;
  }
}

TEST(MusicTranscoder, InitFailures) {
  ExpectedErrors expected({"not supported by this transcoder", "Unsupported PCM decoding requested", "Could not initialize the PCM Stream", "opening file <"});
  TempFolder scratch;
  const std::string flac = Flac(scratch, 2, 4410);
  const struct {
    const char* name;
    std::string path;
    XFileType type;
    std::vector<std::string> logged;
  } cases[] = {
      {"WMA", flac, FILETYPE_WMA, {"FileType 19 not supported by this transcoder"}},
      {"M4B has no decoder", flac, FILETYPE_M4B,
       {"Unsupported PCM decoding requested for file type 14", "Could not initialize the PCM Stream for file " + flac}},
      {"missing file", scratch.File("missing.flac"), FILETYPE_FLAC,
       {"Could not initialize the PCM Stream for file " + scratch.File("missing.flac")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    // The numbers 19 and 14 in the logged texts are the type values of WMA and M4B.
    auto transcoder = Create(c.path, c.type, 2);
    // After a failed Init the transcoder must give no buffer, a length of 0 and no tag.
    EXPECT_FALSE(transcoder->Init(0, 128, false));
    for (const std::string& text : c.logged) EXPECT_EQ(capture.Count(text), 1u) << text;
    int length = -7;
    EXPECT_EQ(transcoder->GetNextBuffer(length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(transcoder->GetXingHeader(nullptr, 0), 0);
  }
}

// A decoding error ends the stream without the encoder's last bytes.
TEST(MusicTranscoder, DecoderErrorEndsTheStream) {
  ExpectedErrors expected({"Got error callback: FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC", "Stream conversion failed for file"});
  TempFolder scratch;
  const std::string path = Flac(scratch, 2, 5 * 44100);
  std::vector<uint8_t> bytes = mediatest::ReadFile(path);
  // XOR-ing 64 bytes in the middle breaks FLAC frames, so the decoder loses sync partway through.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
  mediatest::WriteFile(path, bytes);
  TraceCapture capture;
  auto transcoder = Create(path, FILETYPE_FLAC, 2);
  ASSERT_TRUE(transcoder->Init(0, 128, true));
  const Bytes mp3 = Pull(*transcoder);
  EXPECT_EQ(capture.Count("Stream conversion failed for file " + path), 1u);
  // The encoder's last bytes are never written, so no trailing tag appears.
  EXPECT_FALSE(audiotest::InspectMp3(mp3).trailingTag);
  // Less than the whole 5 s at 128 kbit/s, which is 16000 bytes a second, or 80000 bytes.
  EXPECT_LT(mp3.size(), 5u * 16000);
}

namespace {

// The tone frequency of mono PCM in [from, to) by its rising zero crossings.
double Frequency(const std::vector<int16_t>& pcm, size_t from, size_t to, int rate) {
  int crossings = 0;
  // Counts sign changes from negative to zero or above, then scales by rate over window length;
  // e.g. 500 crossings in 8000 samples at 8 kHz give 500 Hz. The window must not be empty.
  for (size_t i = from + 1; i < to && i < pcm.size(); ++i)
    if (pcm[i - 1] < 0 && pcm[i] >= 0) ++crossings;
  return crossings * static_cast<double>(rate) / static_cast<double>(to - from);
}

}  // namespace

// A chained Ogg file whose links share a format comes out whole, each link
// at its own pitch (1.5 s at 500 Hz, then 1.5 s at 1000 Hz, 8 kHz mono). A
// link of another rate and channel count ends the stream as failed instead
// of being encoded at the wrong speed.
TEST(MusicTranscoder, ChainedOggLinks) {
  auto create = [](const char* name) {
    // Duration 3 s, 1 channel, 8000 Hz, 32 kbit/s, no art, whole file.
    return std::unique_ptr<MusicTranscoder>(MusicTranscoder::CreateTranscoder(
        QelFilePath(FixturePath(name).c_str()), FILETYPE_OGGVORBIS, 3, 1, 8000, FILETYPE_MP3, 32, nullptr, 0, 0, 0));
  };
  auto same = create("chained-same.ogg");
  ASSERT_TRUE(same->Init(0, 0, false));
  bool ok = false;
  const std::vector<int16_t> pcm = audiotest::DecodeMp3(Pull(*same), 1, ok, 8000);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(same->Failed());
  // Beyond the 24,000 source samples: the encoder's delay, its padding and
  // the frame the flush completes (576 samples a frame at 8 kHz).
  EXPECT_GE(pcm.size(), 24000u);
  EXPECT_LE(pcm.size(), 24000u + 4 * 576);
  // Each window lies inside one link: samples 0 to 12000 are the first link, 12000 to 24000 the
  // second.
  EXPECT_NEAR(Frequency(pcm, 2000, 10000, 8000), 500.0, 20.0);
  EXPECT_NEAR(Frequency(pcm, 15000, 23000, 8000), 1000.0, 20.0);

  ExpectedErrors expected({"OggVorbis link 2 of file ", "Stream conversion failed for file "});
  TraceCapture capture;
  auto mixed = create("chained-mixed.ogg");
  ASSERT_TRUE(mixed->Init(0, 0, false));
  const Bytes partial = Pull(*mixed);
  // Failed() reports the mismatched link after the pull ends.
  EXPECT_TRUE(mixed->Failed());
  EXPECT_EQ(capture.Count("has another format (16000 Hz, 2 channels) than the first (8000 Hz, 1 channels)"), 1u);
  // 1.6 s at 32 kbit/s is 1.6 * 4000 = 6400 bytes, just over the first link's length.
  EXPECT_LT(partial.size(), 1.6 * 32000 / 8) << "no more than the first link";
}

TEST(MusicTranscoder, OtherDestinationsServeTheFileUnchanged) {
  ExpectedErrors expected("Error 2 opening file <");
  TempFolder scratch;
  const std::string path = scratch.File("source.bin");
  Bytes file(10000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  mediatest::WriteFile(path, file);
  const struct {
    const char* name;
    uint32_t duration, start;
    size_t from;
  } cases[] = {{"whole file", 0, 0, 0}, {"start without a duration", 0, 2, 0}, {"from a second", 40, 2, 100 + 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    // Ogg Vorbis as the destination has no encoder, so the transcoder logs that it serves the file
    // raw.
    auto transcoder = Create(path, FILETYPE_FLAC, 2, c.duration, c.start, 0, 128, nullptr, FILETYPE_OGGVORBIS);
    EXPECT_EQ(capture.Count("No transcoding capabilities on this platform for source filetype 12 or dest type 17, "
                            "serving file raw"),
              1u);
    // One kbit/s: 128 bytes for each second.
    ASSERT_TRUE(transcoder->Init(100, 1, false));
    // A second Init on the same transcoder must fail.
    EXPECT_FALSE(transcoder->Init(100, 1, false));
    std::vector<int> lengths;
    Bytes served;
    int length = 0;
    while (const uint8_t* buffer = transcoder->GetNextBuffer(length)) {
      lengths.push_back(length);
      served.insert(served.end(), buffer, buffer + length);
    }
    EXPECT_EQ(length, 0);
    EXPECT_EQ(served, Bytes(file.begin() + static_cast<long>(c.from), file.end()));
    // The first raw buffer is 4096 bytes.
    EXPECT_EQ(lengths.front(), 4096);
    EXPECT_EQ(transcoder->GetXingHeader(nullptr, 0), 0);
  }
  TraceCapture capture;
  // A missing file with a WMA destination fails in Init, which logs error 2 with the path in angle
  // brackets.
  auto missing = Create(scratch.File("missing"), FILETYPE_FLAC, 2, 0, 0, 0, 128, nullptr, FILETYPE_WMA);
  EXPECT_FALSE(missing->Init(0, 128, false));
  EXPECT_EQ(capture.Count("Error 2 opening file <" + scratch.File("missing") + ">"), 1u);
}
