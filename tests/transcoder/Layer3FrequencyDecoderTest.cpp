#include "MusicTranscoder/BitReader.h"
#include "MusicTranscoder/Layer3FrequencyDecoder.h"
#include "tests/transcoder/Layer3Synthesis.h"
#include "tests/transcoder/Mp3TestEncoder.h"

#include <gtest/gtest.h>

#include <mpg123.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

using mediatest::EncodeMp3;
using mediatest::ForEachFrame;
using mediatest::Mp3Settings;
using mediatest::MusicSignal;

namespace {

// What mpg123 makes of the stream: interleaved samples, full scale 1.0,
// every frame of the stream with nothing trimmed.
std::vector<float> Mpg123Pcm(const std::vector<uint8_t>& mp3, int channels) {
  mpg123_init();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  mpg123_format(handle, 44100, channels, MPG123_ENC_FLOAT_32);
  mpg123_open_feed(handle);
  std::vector<float> pcm;
  std::vector<unsigned char> out(1 << 16);
  size_t done = 0;
  int result = mpg123_decode(handle, mp3.data(), mp3.size(), out.data(), out.size(), &done);
  for (;;) {
    const float* samples = reinterpret_cast<const float*>(out.data());
    pcm.insert(pcm.end(), samples, samples + done / sizeof(float));
    if (result == MPG123_ERR || result == MPG123_NEED_MORE) break;
    result = mpg123_decode(handle, nullptr, 0, out.data(), out.size(), &done);
  }
  mpg123_delete(handle);
  mpg123_exit();
  return pcm;
}

struct OurDecoding {
  std::vector<double> pcm;  // interleaved
  int frames = 0;
  int shortGranules = 0;
};

// Our lines, through the inverse MDCT and synthesis of the test.
OurDecoding OurPcm(const std::vector<uint8_t>& mp3, int channels) {
  OurDecoding d;
  Layer3FrequencyDecoder decoder;
  mediatest::Layer3Synthesis synthesis[2];
  std::vector<double> channelPcm[2];
  Layer3FrequencyDecoder::Result r = decoder.Decode(mp3.data(), mp3.size());
  for (; r != Layer3FrequencyDecoder::kNeedMore && r != Layer3FrequencyDecoder::kError; r = decoder.Decode(nullptr, 0)) {
    if (r != Layer3FrequencyDecoder::kFrame) continue;
    ++d.frames;
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < channels; ++ch) {
        if (decoder.BlockType(gr, ch) == 2) ++d.shortGranules;
        synthesis[ch].Granule(decoder.Lines(gr, ch), decoder.BlockType(gr, ch), decoder.MixedBlock(gr, ch),
                              channelPcm[ch]);
      }
    }
  }
  EXPECT_EQ(r, Layer3FrequencyDecoder::kNeedMore) << decoder.ErrorText();
  for (size_t i = 0; i < channelPcm[0].size(); ++i)
    for (int ch = 0; ch < channels; ++ch) d.pcm.push_back(channelPcm[ch][i]);
  return d;
}

// Turns LAME's joint-stereo frames into intensity-stereo frames: with the
// intensity bit set, the right channel's bands above its last non-zero line
// take their values from the left channel and the right channel's scale
// factors become intensity positions. Every such stream is legal, and both
// decoders must read it alike.
std::vector<uint8_t> WithIntensity(std::vector<uint8_t> mp3) {
  ForEachFrame(mp3, [&](size_t offset, const MP3Frame& frame) {
    if (frame.channelMode == 1) mp3[offset + 3] |= 0x10;
  });
  return mp3;
}

}  // namespace

TEST(BitReader, ReadsAcrossBytesAndFailsPastTheWindow) {
  const uint8_t bytes[] = {0xA5, 0x3C, 0xFF};
  BitReader bits(bytes, 4, 20);
  EXPECT_EQ(bits.Read(4), 0x5u);
  EXPECT_EQ(bits.Read(8), 0x3Cu);
  EXPECT_EQ(bits.BitsLeft(), 4u);
  EXPECT_FALSE(bits.Failed());
  EXPECT_EQ(bits.Read(5), 0u);  // one bit more than is left
  EXPECT_TRUE(bits.Failed());
  EXPECT_EQ(bits.Read(1), 0u);  // stays failed and at the end
  EXPECT_EQ(bits.Position(), 20u);

  BitReader whole(bytes, 0, 24);
  EXPECT_EQ(whole.Read(24), 0xA53CFFu);
  EXPECT_EQ(whole.Read(0), 0u);
  EXPECT_FALSE(whole.Failed());
  whole.Skip(1);
  EXPECT_TRUE(whole.Failed());
}

// The lines, turned into PCM by the inverse MDCT and synthesis written in
// this test, give what mpg123 decodes from the same stream: proof of the
// side information, scale factors, Huffman tables, requantisation, stereo
// processing, reordering and alias reduction on real streams.
TEST(Layer3FrequencyDecoder, LinesReconstructWhatMpg123Decodes) {
  const struct {
    const char* name;
    Mp3Settings settings;
    bool intensity;
    int clickEvery;
    double level;
  } cases[] = {
      {"mono 64 kbit/s", {1, MONO, 64}, false, 0, 0.3},
      {"mono 320 kbit/s, loud", {1, MONO, 320}, false, 0, 0.95},
      {"joint stereo 128 kbit/s", {2, JOINT_STEREO, 128}, false, 0, 0.3},
      {"joint stereo 32 kbit/s", {2, JOINT_STEREO, 32}, false, 0, 0.3},
      {"stereo 192 kbit/s with clicks", {2, STEREO, 192}, false, 5000, 0.3},
      {"intensity stereo 128 kbit/s", {2, JOINT_STEREO, 128}, true, 0, 0.3},
      {"short blocks, joint stereo", {2, JOINT_STEREO, 160, 44100, true}, false, 0, 0.5},
      {"short blocks, intensity stereo", {2, JOINT_STEREO, 96, 44100, true}, true, 0, 0.5},
      {"short blocks, intensity stereo 48 kbit/s", {2, JOINT_STEREO, 48, 44100, true}, true, 0, 0.5},
      {"intensity stereo 40 kbit/s with clicks", {2, JOINT_STEREO, 40}, true, 3000, 0.3},
      {"intensity stereo 64 kbit/s loud", {2, JOINT_STEREO, 64}, true, 7000, 0.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.settings.channels;
    std::vector<uint8_t> mp3 = EncodeMp3(c.settings, MusicSignal(channels, 30000, 44100, c.clickEvery, c.level));
    if (c.intensity) mp3 = WithIntensity(mp3);
    const std::vector<float> reference = Mpg123Pcm(mp3, channels);
    const OurDecoding ours = OurPcm(mp3, channels);
    ASSERT_GT(ours.frames, 25);
    ASSERT_EQ(ours.pcm.size(), reference.size());
    if (c.settings.forceShortBlocks) {
      EXPECT_GT(ours.shortGranules, ours.frames);
    }
    double worst = 0, energy = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      worst = std::max(worst, std::fabs(ours.pcm[i] - reference[i]));
      energy += static_cast<double>(reference[i]) * reference[i];
    }
    EXPECT_GT(std::sqrt(energy / reference.size()), 0.02);
    EXPECT_LT(worst, 1e-4);
  }
}

namespace {

// Every frame's lines of a stream fed in blocks of `block` bytes.
std::vector<std::vector<float>> FrameLines(const std::vector<uint8_t>& mp3, size_t block) {
  std::vector<std::vector<float>> frames;
  Layer3FrequencyDecoder decoder;
  for (size_t offset = 0; offset < mp3.size(); offset += block) {
    Layer3FrequencyDecoder::Result r = decoder.Decode(mp3.data() + offset, std::min(block, mp3.size() - offset));
    for (; r != Layer3FrequencyDecoder::kNeedMore; r = decoder.Decode(nullptr, 0)) {
      EXPECT_NE(r, Layer3FrequencyDecoder::kError) << decoder.ErrorText();
      if (r == Layer3FrequencyDecoder::kError) return frames;
      if (r == Layer3FrequencyDecoder::kFrame) {
        std::vector<float> lines(decoder.Lines(0, 0), decoder.Lines(0, 0) + 576);
        lines.insert(lines.end(), decoder.Lines(1, 0), decoder.Lines(1, 0) + 576);
        frames.push_back(lines);
      }
    }
  }
  return frames;
}

}  // namespace

// An ID3v2 tag (with false frame syncs inside), the encoder's Info frame and
// junk between frames yield no frames of their own; after the junk the
// decoder finds its step again. Feeding in small blocks changes nothing.
TEST(Layer3FrequencyDecoder, SkipsTagsInfoFrameAndJunk) {
  const std::vector<int16_t> pcm = MusicSignal(1, 20000);
  const std::vector<uint8_t> plain = EncodeMp3({1, MONO, 64}, pcm);
  const std::vector<std::vector<float>> expected = FrameLines(plain, plain.size());
  ASSERT_GT(expected.size(), 15u);
  EXPECT_EQ(FrameLines(plain, 100), expected);

  Mp3Settings tagged{1, MONO, 64};
  tagged.infoFrame = true;
  std::vector<uint8_t> mp3 = EncodeMp3(tagged, pcm);
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 44};  // 300 bytes follow
  for (int i = 0; i < 300; ++i) tag.push_back(i % 7 == 0 ? 0xFF : i % 7 == 1 ? 0xFB : static_cast<uint8_t>(i));
  mp3.insert(mp3.begin(), tag.begin(), tag.end());
  EXPECT_EQ(FrameLines(mp3, 333), expected);

  // Junk with a false sync after the tenth frame.
  size_t tenth = 0;
  int count = 0;
  ForEachFrame(plain, [&](size_t offset, const MP3Frame&) {
    if (count++ == 10) tenth = offset;
  });
  std::vector<uint8_t> broken = plain;
  const std::vector<uint8_t> junk = {0x00, 0xFF, 0xFB, 0x90, 0x00, 0x12, 0x34, 0xFF, 0xE0, 0x55};
  broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(tenth), junk.begin(), junk.end());
  const std::vector<std::vector<float>> resynced = FrameLines(broken, 512);
  ASSERT_EQ(resynced.size(), expected.size());
  // The frames after the junk that refer back to the bit reservoir, which
  // the decoder dropped when it lost its step, are silent; the rest match.
  const std::vector<float> silence(2 * 576, 0.0f);
  size_t f = 0;
  for (; f < 10; ++f) EXPECT_EQ(resynced[f], expected[f]) << f;
  for (; f < 13 && resynced[f] != expected[f]; ++f) EXPECT_EQ(resynced[f], silence) << f;
  EXPECT_GT(f, 10u);
  for (; f < expected.size(); ++f) EXPECT_EQ(resynced[f], expected[f]) << f;
}
