#include "MusicTranscoder/LameEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::Bytes;

namespace {

// Everything the encoder makes of `samples`, fed in pieces of `piece`
// samples, with the flush.
Bytes Encode(MusicEncoder& encoder, const std::vector<int16_t>& samples, size_t piece = 4096) {
  Bytes out;
  for (size_t at = 0; at < samples.size(); at += piece) {
    int length = -7;
    std::unique_ptr<uint8_t[]> buffer(encoder.ConvertedBufferNew(
        samples.data() + at, static_cast<int>(std::min(piece, samples.size() - at)), length));
    EXPECT_TRUE(buffer);
    EXPECT_GE(length, 0);
    if (buffer) out.insert(out.end(), buffer.get(), buffer.get() + length);
  }
  int length = -7;
  std::unique_ptr<uint8_t[]> last(encoder.FlushBufferNew(length));
  EXPECT_GE(length, 0);
  if (last) out.insert(out.end(), last.get(), last.get() + length);
  return out;
}

MP3Frame FirstFrame(const Bytes& bytes, size_t at) {
  return MP3Frame(static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

TEST(LameEncoder, ChannelModeAndRateFollowTheInput) {
  ExpectedErrors expected("Assertion failure <_sourceNumberOfChannels && _sourceSamplingInHertz>");
  const struct {
    uint16_t channels;
    uint32_t rate;
    uint16_t mode;  // header channel mode: 1 joint stereo, 3 mono
    uint64_t headerRate;
    bool logged;
  } cases[] = {
      {2, 44100, 1, 44100, false}, {1, 44100, 3, 44100, false}, {3, 48000, 3, 48000, false},
      {0, 44100, 1, 44100, true},  {1, 0, 3, 44100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
    TraceCapture capture;
    LameEncoder encoder(c.channels, c.rate, 128, nullptr, 0, false);
    EXPECT_EQ(capture.Count("Assertion failure <_sourceNumberOfChannels && _sourceSamplingInHertz>"),
              c.logged ? 1u : 0u);
    ASSERT_TRUE(encoder.Init());
    EXPECT_TRUE(encoder.Init());  // a second call changes nothing
    const Bytes mp3 = Encode(encoder, mediatest::TestSignal("tone", c.mode == 1 ? 2 : 1, 20000));
    ASSERT_GT(mp3.size(), 4u);
    const MP3Frame frame = FirstFrame(mp3, 0);
    EXPECT_TRUE(frame.isValid());
    EXPECT_EQ(frame.channelMode, c.mode);
    EXPECT_EQ(frame.getSampleRate(), c.headerRate);
    EXPECT_EQ(frame.getBitRate(), 128u);
    // Nothing the library says in normal work is logged.
    EXPECT_EQ(capture.Count(""), c.logged ? 1u : 0u);
  }
}

TEST(LameEncoder, GaplessStreamEndsWithTheTagFrame) {
  const std::vector<int16_t> pcm = mediatest::TestSignal("tone", 2, 30000);
  for (bool gapless : {false, true}) {
    SCOPED_TRACE(gapless);
    LameEncoder encoder(2, 44100, 192, nullptr, 0, gapless);
    ASSERT_TRUE(encoder.Init());
    const int tagSize = encoder.GetXingHeader(nullptr, 0);
    Bytes mp3;
    for (size_t at = 0; at < pcm.size(); at += 5000) {
      int length = 0;
      std::unique_ptr<uint8_t[]> buffer(encoder.ConvertedBufferNew(
          pcm.data() + at, static_cast<int>(std::min<size_t>(5000, pcm.size() - at)), length));
      mp3.insert(mp3.end(), buffer.get(), buffer.get() + length);
    }
    int flushed = 0;
    std::unique_ptr<uint8_t[]> last(encoder.FlushBufferNew(flushed));
    mp3.insert(mp3.end(), last.get(), last.get() + flushed);

    const audiotest::Mp3Layout layout = audiotest::InspectMp3(mp3);
    EXPECT_EQ(layout.tagBytes, 0u);  // no art, no ID3 tag
    EXPECT_EQ(layout.trailingTag, gapless);
    if (!gapless) {
      EXPECT_EQ(tagSize, 0);
      EXPECT_LE(flushed, 7200);
      continue;
    }
    ASSERT_GT(tagSize, 0);
    EXPECT_EQ(layout.trailingTagBytes, static_cast<size_t>(tagSize));
    EXPECT_LE(flushed, 7200 + tagSize);
    // The tag frame, asked for again, is the one at the end.
    std::vector<uint8_t> tag(tagSize);
    EXPECT_EQ(encoder.GetXingHeader(tag.data(), tagSize), tagSize);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), mp3.end() - tagSize));
    // The stream begins with a blank frame of the same size, the place the
    // receiver moves the tag frame to; the tag's delay and padding then give
    // back the exact input length from the other frames.
    EXPECT_EQ(layout.firstFrameBytes, static_cast<size_t>(tagSize));
    EXPECT_EQ((layout.frames - 1) * 1152 - layout.delay - layout.padding, 30000);
    EXPECT_GT(layout.delay, 0);
  }
}

TEST(LameEncoder, AlbumArtGoesIntoAnId3v2Tag) {
  Bytes jpeg(3000, 0x42);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  Bytes fakeLarge(LameEncoder::kMaxAlbumArtBytes + 16000, 0x42);
  fakeLarge[0] = 0xFF;
  fakeLarge[1] = 0xD8;
  const Bytes notAnImage(3000, 0x42);
  // A noisy picture compresses badly, as a photo does.
  const Bytes largePng = picturetest::Png(picturetest::Photo(800, 600, 3, {90, 120, 60}));
  // Noise whose 1024-pixel thumbnail is still too large: a smaller one, made
  // of that thumbnail, goes in.
  const Bytes noisyPng = picturetest::Png(picturetest::Photo(1024, 1024, 3, {128, 128, 128}, 127));
  const Bytes bmp = mediatest::ReadFile(mediatest::FixturePath("pictures/cover.bmp"));
  ASSERT_GT(largePng.size(), static_cast<size_t>(LameEncoder::kMaxAlbumArtBytes));
  const struct {
    const char* name;
    const Bytes* art;
    bool asItIs;
    bool thumbnail;
  } cases[] = {
      {"picture", &jpeg, true, false},
      // Too large for LAME's buffer, which would abort the process.
      {"large picture", &largePng, false, true},
      {"large picture whose first thumbnail is too large", &noisyPng, false, true},
      // Not a format album art is decoded from.
      {"format LAME does not take", &bmp, false, false},
      {"bytes of no image format", &notAnImage, false, false},
      {"large bytes of no image format", &fakeLarge, false, false},
  };
  const std::vector<int16_t> pcm = mediatest::TestSignal("tone", 2, 8000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    LameEncoder encoder(2, 44100, 128, c.art->data(), static_cast<int>(c.art->size()), false);
    ASSERT_TRUE(encoder.Init());
    // One large piece: the tag and the audio come out of one call.
    const Bytes mp3 = Encode(encoder, pcm, pcm.size());
    const audiotest::Mp3Layout layout = audiotest::InspectMp3(mp3);
    const Bytes apic = {'A', 'P', 'I', 'C'};
    const Bytes jpegMime = {'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g'};
    EXPECT_EQ(Contains(mp3, apic), c.asItIs || c.thumbnail);
    EXPECT_EQ(Contains(mp3, *c.art), c.asItIs);
    EXPECT_EQ(Contains(mp3, jpegMime), c.asItIs || c.thumbnail);
    EXPECT_EQ(layout.tagBytes > 0, c.asItIs || c.thumbnail);
    EXPECT_LE(layout.tagBytes, static_cast<size_t>(LameEncoder::kMaxAlbumArtBytes) + 1024);
    EXPECT_GT(layout.frames, 0);
    EXPECT_EQ(capture.Count("refused by the encoder"), c.asItIs || c.thumbnail ? 0u : 1u);
  }
}

TEST(LameEncoder, EncodesWithoutAnExplicitInit) {
  LameEncoder encoder(1, 22050, 64, nullptr, 0, false);
  const std::vector<int16_t> pcm = mediatest::TestSignal("tone", 1, 22050);
  const Bytes mp3 = Encode(encoder, pcm, 1000);
  bool ok = false;
  const std::vector<int16_t> decoded = audiotest::DecodeMp3(mp3, 1, ok, 22050);
  EXPECT_TRUE(ok);
  // MPEG-2 frames of 576 samples; the encoder adds its delay and padding.
  EXPECT_GE(decoded.size(), pcm.size());
  EXPECT_LE(decoded.size(), pcm.size() + 4 * 576);
}
