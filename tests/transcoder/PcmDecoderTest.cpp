// What the five PCM decoders share, held by one table: each gets the test
// tone in its format from the factory, in mono and stereo, and must give it
// back at its length, line it up with the source, stay at the end, start at
// a second, open its file through the file hook, and refuse a missing,
// empty or foreign file, or end a damaged one, with an error and no harm.
// What only one decoder does is tested in its own file beside this one.
#include "MusicTranscoder/PcmDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/CountingFileHook.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::DecodeAll;
using audiotest::Decoded;
using mediatest::FixturePath;

namespace {

// The length of the MP4 fixtures' tone; the other formats are written at it.
constexpr int kToneFrames = 9192;

std::string WriteFlacTone(TempFolder& scratch, int channels, int frames) {
  const std::string path = scratch.File("tone.flac");
  audiotest::WriteFlac(path, audiotest::Widen(mediatest::TestSignal("tone", channels, frames)),
                       static_cast<unsigned>(channels), 16);
  return path;
}

std::string WriteOggTone(TempFolder& scratch, int channels, int frames) {
  const std::string path = scratch.File("tone.ogg");
  audiotest::WriteOgg(path, mediatest::TestSignal("tone", channels, frames), channels);
  return path;
}

std::string WriteMp3Tone(TempFolder& scratch, int channels, int frames) {
  const std::string path = scratch.File("tone.mp3");
  mediatest::WriteFile(path, audiotest::EncodeMp3(mediatest::TestSignal("tone", channels, frames), channels));
  return path;
}

// The MP4 formats come from fixtures (no encoder at hand): kToneFrames long.
std::string AacTone(TempFolder&, int channels, int) {
  return FixturePath(channels == 2 ? "aac-tagged.m4a" : "aac-mono.m4a");
}

std::string AlacTone(TempFolder&, int channels, int) {
  return FixturePath(channels == 2 ? "alac-stereo16.m4a" : "alac-mono16.m4a");
}

// A start second of a duration, and where the PCM must then begin: at
// `firstFrame` of the source, or up to `fewer` frames later or `more`
// frames earlier where the decoder can only land on a frame boundary.
struct Start {
  int toneFrames;
  uint32_t second, duration;
  int firstFrame;
  int fewer, more;
};

struct Format {
  const char* name;
  XFileType type;
  std::string (*tone)(TempFolder& scratch, int channels, int frames);
  // 2: mono comes out as stereo; 0: as many channels as the file has.
  int outChannels;
  // Frames a buffer holds but the last (0: not fixed), and whether the last
  // buffer is a whole one too (the tone then ends in a little silence).
  int bufferFrames;
  bool wholeBuffers;
  // 1: the PCM is the source's to the sample; else the least correlation
  // it keeps with the source.
  double likeness;
  bool gaplessKnown;
  Start start;
  uint32_t pastTheEnd, ofDuration;
  // The logged errors, "%s" standing for the path; a null `foreign` or
  // `empty`: the decoder opens any file and its stream ends at once.
  const char* missing;
  const char* foreign;
  const char* empty;
};

// faad2 yields nothing for the first access unit, which in the fixtures is
// the encoder's priming: the rest lines up with the source from its start.
// The MP3 decoder drops the encoder delay and padding stated in the Info
// frame; a start second lands on the frame it falls in.
// clang-format off
const Format kFormats[] = {
    {"AAC", FILETYPE_M4A, AacTone, 2, 1024, true, 0.9, true, {kToneFrames, 1, 2, 4096, 0, 0}, 5, 2,
     "Cannot open %s", "Cannot open %s", "Cannot open %s"},
    {"Apple Lossless", FILETYPE_ALAC, AlacTone, 0, 4096, false, 1, false, {kToneFrames, 1, 2, 4096, 0, 0}, 3, 2,
     "Cannot open %s", "Cannot open %s", "Cannot open %s"},
    {"FLAC", FILETYPE_FLAC, WriteFlacTone, 2, 0, false, 1, false, {3 * 44100, 2, 3, 2 * 44100, 0, 0}, 4, 3,
     "Error 2 opening file <%s>", "Error locating the initial audio frame", "Error locating the initial audio frame"},
    {"Ogg Vorbis", FILETYPE_OGGVORBIS, WriteOggTone, 0, 0, false, 0.95, false, {3 * 44100, 2, 3, 2 * 44100, 0, 0},
     4, 3, "Unable to open file: %s with error 2", "Unable to initialize file: %s", "Unable to initialize file: %s"},
    {"MP3", FILETYPE_MP3, WriteMp3Tone, 0, 0, false, 0.9, false, {3 * 44100, 2, 3, 2 * 44100, 1152, 4 * 1152}, 4,
     3, "Unable to open file: %s with error 2", nullptr, nullptr},
};
// clang-format on

std::string Expand(const char* text, const std::string& path) {
  std::string out = text;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

std::unique_ptr<PcmDecoder> Make(const Format& format, const std::string& path, int channels, uint32_t start = 0,
                                 uint32_t duration = 0) {
  return std::unique_ptr<PcmDecoder>(PcmDecoder::CreateDecoder(QelFilePath(path.c_str()), format.type, duration,
                                                               static_cast<uint16_t>(channels), 44100, start, 0));
}

int OutChannels(const Format& format, int channels) { return format.outChannels ? format.outChannels : channels; }

int DecodedFrames(const Format& format, int frames) {
  if (!format.wholeBuffers) return frames;
  return (frames + format.bufferFrames - 1) / format.bufferFrames * format.bufferFrames;
}

// Where the decoder hands out buffers of a fixed size: all whole but the
// last.
void ExpectBuffers(const Format& format, const std::vector<int>& counts, int frames, int outChannels) {
  if (!format.bufferFrames) return;
  std::vector<int> expected(frames / format.bufferFrames, format.bufferFrames * outChannels);
  if (frames % format.bufferFrames) expected.push_back(frames % format.bufferFrames * outChannels);
  EXPECT_EQ(counts, expected);
}

// Holds the PCM to the source from its frame `first` on: each output
// channel to the source channel of that number, or to the one a mono
// source has.
void ExpectTheSource(const Format& format, const std::vector<int16_t>& source, int channels, int first,
                     const std::vector<int16_t>& pcm, int outChannels) {
  const int sourceFrames = static_cast<int>(source.size()) / channels - first;
  const int frames = std::min(sourceFrames, static_cast<int>(pcm.size()) / outChannels);
  for (int c = 0; c < outChannels; ++c) {
    SCOPED_TRACE(testing::Message() << "channel " << c);
    auto from = [&](int i) { return source[static_cast<size_t>(first + i) * channels + std::min(c, channels - 1)]; };
    auto to = [&](int i) { return pcm[static_cast<size_t>(i) * outChannels + c]; };
    if (format.likeness == 1) {
      for (int i = 0; i < frames; ++i) ASSERT_EQ(to(i), from(i)) << "frame " << i;
      continue;
    }
    double ab = 0, aa = 0, bb = 0;
    for (int i = 1000; i < frames - 1000; ++i) {
      ab += static_cast<double>(from(i)) * to(i);
      aa += static_cast<double>(from(i)) * from(i);
      bb += static_cast<double>(to(i)) * to(i);
    }
    EXPECT_GT(ab / std::sqrt(aa * bb + 1), format.likeness);
  }
}

}  // namespace

TEST(PcmDecoders, GiveBackTheToneInMonoAndStereo) {
  TempFolder scratch;
  for (const Format& format : kFormats) {
    for (int channels : {2, 1}) {
      SCOPED_TRACE(testing::Message() << format.name << ", " << channels << " channels");
      const std::string path = format.tone(scratch, channels, kToneFrames);
      const int out = OutChannels(format, channels);
      TraceCapture capture;
      auto decoder = Make(format, path, channels);
      ASSERT_TRUE(decoder);
      ASSERT_TRUE(decoder->Init(0, 128));
      EXPECT_EQ(decoder->GetNumberOfChannels(), out);
      const Decoded d = DecodeAll(*decoder);
      EXPECT_EQ(d.last, 0);
      const int frames = DecodedFrames(format, kToneFrames);
      ASSERT_EQ(d.pcm.size(), static_cast<size_t>(frames) * out);
      ExpectBuffers(format, d.counts, frames, out);
      ExpectTheSource(format, mediatest::TestSignal("tone", channels, kToneFrames), channels, 0, d.pcm, out);
      EXPECT_EQ(decoder->WaitForUpdate(), 0);  // the end stays the end
      int64_t delay = 7, total = 7;
      EXPECT_EQ(decoder->GetGaplessInfo(delay, total), format.gaplessKnown);
      if (!format.gaplessKnown) {
        EXPECT_EQ(delay, 7);
      }
      EXPECT_EQ(capture.Count(""), 0u);
    }
  }
}

TEST(PcmDecoders, StartSecondBeginsWhereItFallsWhenTheDurationIsKnown) {
  TempFolder scratch;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Start& s = format.start;
    const std::string path = format.tone(scratch, 2, s.toneFrames);
    const int frames = DecodedFrames(format, s.toneFrames);
    {
      auto decoder = Make(format, path, 2, s.second, s.duration);
      ASSERT_TRUE(decoder->Init(0, 128));
      const Decoded d = DecodeAll(*decoder);
      EXPECT_EQ(d.last, 0);
      const int rest = static_cast<int>(d.pcm.size() / 2);
      EXPECT_GE(rest, frames - s.firstFrame - s.fewer);
      EXPECT_LE(rest, frames - s.firstFrame + s.more);
      if (s.fewer == 0 && s.more == 0) {
        ExpectBuffers(format, d.counts, rest, 2);
        ExpectTheSource(format, mediatest::TestSignal("tone", 2, s.toneFrames), 2, s.firstFrame, d.pcm, 2);
      }
    }
    // Without a duration the start second means nothing; second 0 is the
    // start of the file.
    for (const auto& range : {std::make_pair(s.second, 0u), std::make_pair(0u, s.duration)}) {
      SCOPED_TRACE(testing::Message() << range.first << " of " << range.second);
      auto decoder = Make(format, path, 2, range.first, range.second);
      ASSERT_TRUE(decoder->Init(0, 128));
      EXPECT_EQ(DecodeAll(*decoder).pcm.size(), static_cast<size_t>(frames) * 2);
    }
  }
}

TEST(PcmDecoders, AStartSecondPastTheEndIsRefused) {
  TempFolder scratch;
  ExpectedErrors expected(
      {"Seek error", "MP3 Couldn't seek to time", "Bad read in file: ", "Unable to seek to second"});
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    auto decoder =
        Make(format, format.tone(scratch, 2, format.start.toneFrames), 2, format.pastTheEnd, format.ofDuration);
    EXPECT_FALSE(decoder->Init(0, 128));
  }
}

// The program's paths may be names of its own that only its file hook
// resolves: every decoder opens its file through the hook, and gives back
// what it resolved once it is done with the file.
TEST(PcmDecoders, OpenTheirFileThroughTheFileHook) {
  TempFolder scratch;
  CountingFileHook& hook = CountingFileHook::Installed();
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    hook.Reset();
    hook.target = format.tone(scratch, 2, kToneFrames);
    {
      auto decoder = Make(format, std::string(CountingFileHook::kNamePrefix) + "tone", 2);
      ASSERT_TRUE(decoder->Init(0, 128));
      EXPECT_EQ(decoder->WaitForUpdate(), 1);
      int count = 0;
      decoder->GetPcmBuffer(count);
      EXPECT_GT(count, 0);
      EXPECT_GE(hook.resolves.load(), 1);
    }
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());
  }
}

TEST(PcmDecoders, MissingEmptyAndForeignFilesAreRefusedWithAnError) {
  TempFolder scratch;
  const std::string missing = scratch.File("missing");
  const std::string empty = scratch.File("empty");
  mediatest::WriteFile(empty, {});
  const std::string foreign = scratch.File("foreign");
  mediatest::WriteFile(foreign, std::vector<uint8_t>(5000, 0x33));
  ExpectedErrors expected({"Cannot open ", "opening file <", "Error locating the initial audio frame",
                           "Got error callback: ", "Unable to open file: ", "Unable to initialize file: "});
  for (const Format& format : kFormats) {
    const struct {
      const std::string& path;
      const char* error;
    } cases[] = {{missing, format.missing}, {empty, format.empty}, {foreign, format.foreign}};
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << format.name << ", " << c.path);
      TraceCapture capture;
      auto decoder = Make(format, c.path, 2);
      if (c.error == nullptr) {
        ASSERT_TRUE(decoder->Init(0, 128));
        EXPECT_EQ(decoder->WaitForUpdate(), 0);
        continue;
      }
      EXPECT_FALSE(decoder->Init(0, 128));
      const std::string error = Expand(c.error, c.path);
      ASSERT_EQ(capture.Count(error), 1u) << error;
      EXPECT_EQ(capture.Matching(error)[0].level, 3);
    }
  }
}

// Damaged and cut files end their stream with 0 or -1: never a crash, a
// hang or a stream without end.
TEST(PcmDecoders, DamagedFilesEndCleanly) {
  TempFolder scratch;
  ExpectedErrors anyError("");
  std::mt19937 random(11);
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::vector<uint8_t> clean = mediatest::ReadFile(format.tone(scratch, 2, kToneFrames));
    ASSERT_FALSE(clean.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int runs = 0;
    for (; runs < 200 && std::chrono::steady_clock::now() < deadline; ++runs) {
      std::vector<uint8_t> bytes = clean;
      for (int e = 1 + random() % 40; e > 0; --e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      if (random() % 3 == 0) bytes.resize(random() % bytes.size());
      const std::string path = scratch.File("damaged");
      mediatest::WriteFile(path, bytes);
      auto decoder = Make(format, path, 2, random() % 2, 1);
      if (!decoder->Init(0, 128)) continue;
      ASSERT_LE(DecodeAll(*decoder).last, 0);
    }
    EXPECT_GT(runs, 20);
  }
}

TEST(PcmDecoders, TheFactoryHasNoneForOtherTypes) {
  TraceCapture capture;
  ExpectedErrors expected("Unsupported PCM decoding requested");
  for (XFileType type : {FILETYPE_M4B, FILETYPE_WAV, FILETYPE_WMA, FILETYPE_UNKNOWN}) {
    EXPECT_EQ(PcmDecoder::CreateDecoder(QelFilePath("a"), type, 10, 2, 44100, 0, 0), nullptr);
    EXPECT_EQ(capture.Count("Unsupported PCM decoding requested for file type " + std::to_string(type)), 1u);
  }
}
