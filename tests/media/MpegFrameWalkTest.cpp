#include <gtest/gtest.h>

#include <algorithm>

#include "app/media/MpegFrameWalk.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"

using parsetest::Bytes;
using parsetest::Cat;

namespace {

// MPEG-1 Layer III, 44.1 kHz, mono: 128 kbit/s (417 bytes, 418 padded) and
// 32 kbit/s (104 bytes).
constexpr uint32_t k128 = 0xFFFB90C0;
constexpr uint32_t k128Padded = 0xFFFB92C0;
constexpr uint32_t k32 = 0xFFFB10C0;

// `count` frames of a header; their bytes after it hold every byte value.
Bytes Frames(uint32_t header, int count) {
  const size_t length = static_cast<size_t>(MP3Frame(header).getFrameLength());
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes bytes = id3test::Be32(header);
    out.insert(out.end(), bytes.begin(), bytes.end());
    for (size_t b = 4; b < length; ++b) out.push_back(static_cast<uint8_t>(b * 7 + i));
  }
  return out;
}

struct Counted {
  uint64_t frames;
  uint64_t bytes;
  bool rateVaries;
};

Counted Walk(const Bytes& audio, size_t block) {
  MpegFrameWalk walk(MP3Frame(k128), 0, audio.size());
  for (size_t at = 0; at < audio.size(); at += block) walk.Add(audio.data() + at, std::min(block, audio.size() - at));
  walk.End();
  return {walk.Frames(), walk.Bytes(), walk.RateVaries()};
}

}  // namespace

// Frames of two rates with other bytes between them: a run of 0xFF that
// ends in a frame's sync byte, zeros, an ID3v2 tag whose picture holds
// frames, a lone sync pattern, an ID3v1 tag, and a last frame cut short.
// Every block size counts the same frames as the whole, sizes below a
// frame's and one byte past the longest frame included.
TEST(MpegFrameWalk, BlocksOfAnySizeCountAlike) {
  const Bytes picture = id3test::Frame(3, "APIC", id3test::PictureContent(3, Frames(k32, 40)));
  const Bytes last = Frames(k128, 10);
  const Bytes audio = Cat({Frames(k128, 10), Bytes(5000, 0xFF), Frames(k128Padded, 10), Bytes(5000, 0),
                           id3test::Tag(3, {picture}), {0xFF, 0xFB, 0x10}, Frames(k32, 30),
                           id3test::V1Tag("t", "a", 1, 1), parsetest::Slice(last, 0, last.size() - 100)});
  const Counted whole = Walk(audio, audio.size());
  EXPECT_EQ(whole.frames, 59u);
  EXPECT_EQ(whole.bytes, 19u * 417 + 10u * 418 + 30u * 104);
  EXPECT_TRUE(whole.rateVaries);
  for (size_t block : {1, 3, 4, 10, 104, 417, 2885, 2886, 4096, 65536}) {
    SCOPED_TRACE(block);
    const Counted blocks = Walk(audio, block);
    EXPECT_EQ(blocks.frames, whole.frames);
    EXPECT_EQ(blocks.bytes, whole.bytes);
    EXPECT_EQ(blocks.rateVaries, whole.rateVaries);
  }
}

// An ID3v2 tag header met between frames is passed over by its size only
// when the tag ends within the audio: a size that runs past its end is no
// tag's, and the frames after the header still count, whatever the blocks.
TEST(MpegFrameWalk, TagSizePastTheEndOfTheAudioIsNoTag) {
  const Bytes after = Frames(k32, 30);
  // An ID3v2.3 tag header whose body is `size` bytes.
  auto header = [](uint32_t size) { return Cat({id3test::Text("ID3"), {3, 0, 0}, id3test::Syncsafe(size)}); };
  const uint32_t toTheEnd = static_cast<uint32_t>(after.size());
  const struct {
    const char* what;
    uint32_t size;
    uint64_t frames;
  } cases[] = {
      {"a tag that ends the audio holds the frames after its header", toTheEnd, 10},
      {"a size one byte past the end", toTheEnd + 1, 40},
      {"the largest size", 0x0FFFFFFF, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes audio = Cat({Frames(k128, 10), header(c.size), after});
    for (size_t block : {size_t{1}, size_t{9}, size_t{417}, size_t{4096}, audio.size()}) {
      SCOPED_TRACE(block);
      EXPECT_EQ(Walk(audio, block).frames, c.frames);
    }
  }
}

// An ID3v2 tag header met between frames is passed over only where a frame
// of the stream or another tag header follows the tag (or it ends the
// audio, above): ten bytes amid the frames that read as a tag header would
// hide the frames of the size they give. Bytes that are no tag are searched
// through, a real tag's picture of frames included, and so is a tag header
// within the span that such bytes give, so that the count does not depend
// on where the blocks begin, however far past them a tag ends.
TEST(MpegFrameWalk, TagHeadersAmidTheFrames) {
  const Bytes tag = id3test::Tag(3, {id3test::Frame(3, "APIC", id3test::PictureContent(3, Frames(k32, 5)))});
  // Ten bytes that read as the header of an ID3v2.3 tag of `size` bytes.
  auto header = [](uint32_t size) { return Cat({id3test::Text("ID3"), {3, 0, 0}, id3test::Syncsafe(size - 10)}); };
  const uint32_t amidTheFrames = 3000;  // past the end of `tag`, amid the frames after it
  const struct {
    const char* what;
    Bytes between;
    uint64_t frames;
  } cases[] = {
      {"a tag that a frame follows", tag, 20},
      {"two tags one after the other", Cat({tag, tag}), 20},
      {"ten bytes whose size ends amid the frames", header(amidTheFrames), 20},
      {"a tag that other bytes follow", Cat({tag, Bytes(100, 0)}), 25},
      {"a tag within the span of ten bytes that are none", Cat({header(amidTheFrames), tag}), 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes audio = Cat({Frames(k128, 10), c.between, Frames(k128, 10)});
    for (size_t block : {size_t{1}, size_t{9}, size_t{417}, size_t{4096}, audio.size()}) {
      SCOPED_TRACE(block);
      EXPECT_EQ(Walk(audio, block).frames, c.frames);
    }
  }
}

// Which headers are frames of the stream of a first one: those that share
// its version, layer and sampling rate, of a known bit rate, whatever their
// other bits say; the others end a run of frames and are searched past. A
// frame stands between two runs of the first one's, every block size alike.
TEST(MpegFrameWalk, FramesOfTheStreamByTheirHeaders) {
  const struct {
    const char* what;
    uint32_t header;
    bool counted;
  } cases[] = {
      {"another rate, padded", 0xFFFB12C0, true},
      {"with a CRC", 0xFFFA90C0, true},
      {"stereo, copyrighted, original", 0xFFFB900C, true},
      {"joint stereo with a mode extension, private bit", 0xFFFB9170, true},
      {"50/15 emphasis", 0xFFFB90C1, true},
      {"a reserved emphasis", 0xFFFB90C2, false},
      {"48 kHz", 0xFFFB94C0, false},
      {"MPEG-2", 0xFFF390C0, false},
      {"Layer II", 0xFFFD90C0, false},
      {"free format", 0xFFFB00C0, false},
      {"bit-rate index 15", 0xFFFBF0C0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes audio = Cat({Frames(k128, 5), Frames(c.header, 1), Frames(k128, 5)});
    for (size_t block : {size_t{1}, audio.size()}) {
      SCOPED_TRACE(block);
      EXPECT_EQ(Walk(audio, block).frames, c.counted ? 11u : 10u);
    }
  }
}
