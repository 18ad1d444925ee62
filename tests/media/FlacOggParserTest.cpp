#include <FLAC/stream_encoder.h>

#include <gtest/gtest.h>

#include <cmath>

#include "app/media/ContentHash.h"
#include "app/media/VorbisComments.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

struct FlacShape {
  unsigned channels = 2;
  unsigned bits = 16;
  unsigned rate = 8000;
  double seconds = 1.5;
  bool md5 = true;
};

// A FLAC file of a tone made with the library's own encoder.
bool WriteFlac(const std::string& path, const FlacShape& shape) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, shape.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, shape.bits);
  FLAC__stream_encoder_set_sample_rate(encoder, shape.rate);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  const unsigned frames = static_cast<unsigned>(shape.seconds * shape.rate);
  std::vector<FLAC__int32> samples(static_cast<size_t>(frames) * shape.channels);
  const double amplitude = std::ldexp(1.0, static_cast<int>(shape.bits) - 3);
  for (unsigned i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < shape.channels; ++c) {
      samples[i * shape.channels + c] = static_cast<FLAC__int32>(amplitude * std::sin(i * 0.05 * (c + 1)));
    }
  }
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  if (ok && !shape.md5) {
    // No signature: STREAMINFO's MD5 (file offsets 26 to 41) all zero.
    Bytes bytes = ReadFile(path);
    std::fill(bytes.begin() + 26, bytes.begin() + 42, 0);
    mediatest::WriteFile(path, bytes);
  }
  return ok;
}

// Where the first audio frame of a FLAC file begins: after "fLaC" and the
// metadata blocks, each a 4-byte header (last-block flag, type, length).
uint64_t FirstFrameOffset(const Bytes& bytes) {
  uint64_t pos = 4;
  for (;;) {
    const bool last = bytes[pos] & 0x80;
    pos += 4 + (bytes[pos + 1] << 16 | bytes[pos + 2] << 8 | bytes[pos + 3]);
    if (last) return pos;
  }
}

// The CRC of an Ogg page: polynomial 0x04C11DB7, nothing reflected, taken
// with the page's own CRC field zero.
void SetOggPageCrc(Bytes& bytes, size_t page, size_t length) {
  std::fill(bytes.begin() + page + 22, bytes.begin() + page + 26, 0);
  uint32_t crc = 0;
  for (size_t i = page; i < page + length; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) bytes[page + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Where the audio pages of an Ogg Vorbis file begin: the first page whose
// granule position is not 0 (the header pages have 0).
uint64_t FirstAudioPage(const Bytes& bytes) {
  uint64_t pos = 0;
  while (pos + 27 <= bytes.size()) {
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[pos + 6 + i];
    if (granule != 0) return pos;
    const uint8_t segments = bytes[pos + 26];
    uint64_t body = 0;
    for (uint8_t s = 0; s < segments; ++s) body += bytes[pos + 27 + s];
    pos += 27 + segments + body;
  }
  return 0;
}

}  // namespace

TEST(FlacParse, SignedFixtureTakesItsSignatureAsIdentity) {
  const Parsed p = ParseFixture("tone.flac");
  ASSERT_TRUE(p.result);
  const XMusic& m = p.music();
  EXPECT_EQ(m.name, "Flac");
  EXPECT_EQ(m.artist, "Someone");  // the comment name was in lower case
  EXPECT_EQ(m.album, "Flac Album");
  EXPECT_EQ(m.trackNumber, 4);
  EXPECT_EQ(m.trackCount, 10);
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.sampleRate, 8000u);
  EXPECT_EQ(m.duration, 1000u);  // 1.5 s: whole seconds
  EXPECT_EQ(m.transcodingType, static_cast<uint32_t>(TRANSCODING_TO_MP3));
  const Bytes bytes = ReadFile(FixturePath("tone.flac"));
  EXPECT_EQ(m.bitRate, bytes.size() / (12000 * 125 / 8000));
  // STREAMINFO's MD5 signature sits at file offsets 26 to 41.
  EXPECT_EQ(m.md5Hash, DigestBase64(bytes.data() + 26));
  EXPECT_EQ(m.md5Hash.size(), 22u);
  EXPECT_EQ(m.start, 0u);
  EXPECT_EQ(m.length, 0u);
  const Bytes cover = ReadFile(FixturePath("cover.jpg"));
  EXPECT_EQ(p.file.usage, USAGE_FLAC_PICTURE);
  EXPECT_EQ(m.albumArtStart, static_cast<uint32_t>(Find(bytes, cover)));
  EXPECT_EQ(m.albumArtSize, cover.size());
}

TEST(FlacParse, UnsignedFileHashesItsAudio) {
  const Parsed p = ParseFixture("tone-nomd5.flac");
  ASSERT_TRUE(p.result);
  const Bytes bytes = ReadFile(FixturePath("tone-nomd5.flac"));
  // The decoder reads this small file to its end while finding the audio;
  // the identity still covers the audio frames, not nothing.
  EXPECT_EQ(p.music().start, FirstFrameOffset(bytes));
  EXPECT_EQ(p.music().length, bytes.size() - p.music().start);
  const Bytes audio = Slice(bytes, p.music().start, p.music().length);
  EXPECT_EQ(p.music().md5Hash, Md5Base64(audio.data(), audio.size()).substr(0, 20));
  EXPECT_EQ(p.file.usage, USAGE_NONE);
}

TEST(FlacParse, StreamShapes) {
  const struct {
    const char* what;
    FlacShape shape;
    XFileErrorReason reason;
    uint32_t duration;
    size_t hashLength;
  } cases[] = {
      {"stereo 16-bit", {}, ERROR_REASON_NONE, 1000, 22},
      {"24-bit stereo", {2, 24}, ERROR_REASON_NONE, 1000, 22},
      {"1.9 seconds", {1, 16, 8000, 1.9}, ERROR_REASON_NONE, 1000, 22},
      {"no signature", {1, 16, 8000, 2.5, false}, ERROR_REASON_NONE, 2000, 20},
      {"three channels", {3}, ERROR_REASON_UNSUPPORTED_FLAC, 0, 0},
      {"8-bit", {2, 8}, ERROR_REASON_UNSUPPORTED_FLAC, 0, 0},
      {"half a second", {1, 16, 8000, 0.5}, ERROR_REASON_NO_MUSIC, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(WriteFlac(dir.File("made.flac"), c.shape));
    TraceCapture capture;
    const Parsed p = ParsePath(dir.File("made.flac"));
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.result, c.reason == ERROR_REASON_NONE);
    if (p.result) {
      EXPECT_EQ(p.music().duration, c.duration);
      EXPECT_EQ(p.music().md5Hash.size(), c.hashLength);
    }
  }
}

// Milliseconds are kept in 32 bits: a stream longer than 49.7 days, as its
// STREAMINFO or its last Ogg page states it, keeps the longest whole second
// they hold.
TEST(FlacParse, ADurationPastFortyNineDaysIsCapped) {
  TempFolder dir;
  ASSERT_TRUE(WriteFlac(dir.File("made.flac"), {}));
  Bytes bytes = ReadFile(dir.File("made.flac"));
  // 40,000,000,000 samples at 8000 Hz (58 days): the 36 bits after the rate,
  // the channels and the sample size, from the low nibble of byte 21 on.
  const uint64_t samples = 40000000000ull;
  bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | (samples >> 32));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<uint8_t>(samples >> (24 - 8 * i));
  const Parsed p = ParseBytes(dir, "long.flac", bytes);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().duration, MediaFileParser::kLongestDurationMs);
}

TEST(OggParse, ADurationPastFortyNineDaysIsCapped) {
  Bytes bytes = ReadFile(FixturePath("tone.ogg"));
  const size_t last = FirstAudioPage(bytes);
  const size_t length = bytes.size() - last;
  // The one audio page again after itself, as the last page, whose
  // granule position says 5,000,000 s of samples (58 days): the length is
  // the last page's position less the first's start.
  Bytes page = Slice(bytes, last, length);
  bytes[last + 5] &= ~0x04;  // no longer the end of the stream
  SetOggPageCrc(bytes, last, length);
  page[18] += 1;  // the next page sequence number
  const uint64_t granule = 8000ull * 5000000;
  for (int i = 0; i < 8; ++i) page[6 + i] = static_cast<uint8_t>(granule >> (8 * i));
  SetOggPageCrc(page, 0, length);
  bytes.insert(bytes.end(), page.begin(), page.end());
  TempFolder dir;
  const Parsed p = ParseBytes(dir, "long.ogg", bytes);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().sampleRate, 8000u);
  EXPECT_EQ(p.music().duration, MediaFileParser::kLongestDurationMs);
}

TEST(FlacParse, BadFilesAreRefused) {
  const Bytes good = ReadFile(FixturePath("tone.flac"));
  Bytes longBlock = good;
  longBlock[5] = longBlock[6] = longBlock[7] = 0xFF;  // STREAMINFO claims 16 MiB
  Bytes longLater = good;
  longLater[4 + 4 + 34 + 1] = 0x7F;  // the block after STREAMINFO claims 8 MiB
  const struct {
    const char* what;
    Bytes bytes;
    XFileErrorReason reason;
  } cases[] = {
      {"empty", {}, ERROR_REASON_NO_MUSIC},
      {"signature only", {'f', 'L', 'a', 'C'}, ERROR_REASON_NO_MUSIC},
      {"garbage", Cat({{'f', 'L', 'a', 'C'}, Bytes(3000, 0x77)}), ERROR_REASON_NO_MUSIC},
      {"truncated stream info", Slice(good, 0, 20), ERROR_REASON_NO_MUSIC},
      {"block past the end", longBlock, ERROR_REASON_NO_MUSIC},
      {"later block past the end", longLater, ERROR_REASON_NO_MUSIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TraceCapture capture;
    const Parsed p = ParseBytes(dir, "bad.flac", c.bytes);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_TRUE(p.music().parsed);
  }
}

TEST(OggParse, Fixtures) {
  const Parsed picture = ParseFixture("tone-picture.ogg");
  ASSERT_TRUE(picture.result);
  EXPECT_EQ(picture.music().name, "Ogg Picture");
  EXPECT_EQ(picture.music().trackNumber, 2);
  EXPECT_EQ(picture.music().trackCount, 9);
  EXPECT_EQ(picture.music().sampleRate, 8000u);
  EXPECT_EQ(picture.music().duration, 1000u);
  EXPECT_EQ(picture.file.usage, USAGE_VORBIS_COMMENT);
  EXPECT_EQ(picture.music().albumArtStart, 0u);
  EXPECT_EQ(picture.music().albumArtSize, 0u);
  EXPECT_EQ(picture.music().transcodingType, static_cast<uint32_t>(TRANSCODING_TO_MP3));
  // The stream read to the end of this small file while opening; the
  // identity covers the audio pages after the headers.
  const Bytes bytes = ReadFile(FixturePath("tone-picture.ogg"));
  EXPECT_EQ(picture.music().start, FirstAudioPage(bytes));
  ASSERT_GE(picture.music().start + picture.music().length, bytes.size());
  const Bytes audio = Slice(bytes, picture.music().start, bytes.size() - picture.music().start);
  EXPECT_EQ(picture.music().md5Hash, Md5Base64(audio.data(), audio.size()));

  const Parsed cover = ParseFixture("tone-coverart.ogg");
  ASSERT_TRUE(cover.result);
  EXPECT_EQ(cover.music().name, "Ogg Cover");  // "title"
  EXPECT_EQ(cover.music().artist, "Lower Case");
  EXPECT_EQ(cover.music().discCount, 3);
  EXPECT_EQ(cover.music().discNumber, 0);
  EXPECT_EQ(cover.file.usage, USAGE_VORBIS_COMMENT);
}

// Chained files: links of the first link's format add up; a link of
// another rate and channel count would play at the wrong speed, so the file
// is refused with its reason.
TEST(OggParse, ChainedLinks) {
  const Parsed same = ParseFixture("chained-same.ogg");
  ASSERT_TRUE(same.result);
  EXPECT_EQ(same.music().sampleRate, 8000u);
  EXPECT_EQ(same.music().channels, 1u);
  EXPECT_EQ(same.music().duration, 3000u);

  TraceCapture capture;
  const Parsed mixed = ParseFixture("chained-mixed.ogg");
  EXPECT_FALSE(mixed.result);
  EXPECT_EQ(mixed.reason, ERROR_REASON_UNSUPPORTED_FORMAT);
  EXPECT_EQ(capture.Count("refused: its link 2 has another format (16000 Hz, 2 channels) than the first (8000 Hz, 1 "
                          "channels)"),
            1u);
}

TEST(OggParse, BadFilesAreRefused) {
  ExpectedErrors expected("Unable to open file callbacks for file: ");
  const Bytes good = ReadFile(FixturePath("tone-coverart.ogg"));
  const struct {
    const char* what;
    Bytes bytes;
    XFileErrorReason reason;
  } cases[] = {
      {"empty", {}, ERROR_REASON_UNSUPPORTED_FORMAT},
      {"garbage", Bytes(4000, 0x4F), ERROR_REASON_UNSUPPORTED_FORMAT},
      {"first page only", Slice(good, 0, 58), ERROR_REASON_UNSUPPORTED_FORMAT},
      {"headers without audio", Slice(good, 0, FirstAudioPage(good)), ERROR_REASON_NO_MUSIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TraceCapture capture;
    const Parsed p = ParseBytes(dir, "bad.ogg", c.bytes);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_TRUE(p.music().parsed);
  }
}

TEST(VorbisComments, FieldsAndCounts) {
  const struct {
    std::vector<std::string> entries;
    uint16_t track, trackCount, disc, discCount;
    const char* title;
    const char* albumArtist;
  } cases[] = {
      {{"TRACKNUMBER=4", "TRACKTOTAL=10"}, 4, 10, 0, 0, "", ""},
      {{"TRACKNUMBER=4/12", "TRACKTOTAL=10"}, 4, 12, 0, 0, "", ""},
      {{"TRACKNUMBER=4", "TRACKTOTAL=", "TOTALTRACKS=11"}, 4, 11, 0, 0, "", ""},
      {{"DISCTOTAL=3"}, 0, 0, 0, 3, "", ""},
      {{"DISCNUMBER=2", "DISCC=5", "DISCTOTAL=3"}, 0, 0, 2, 5, "", ""},
      {{"TITLEX=wrong", "title=Right", "TITLE=Later"}, 0, 0, 0, 0, "Right", ""},
      {{"TITLE="}, 0, 0, 0, 0, "", ""},
      {{"ALBUM ARTIST=Spaced", "ALBUMARTIST="}, 0, 0, 0, 0, "", "Spaced"},
      {{"ALBUMARTIST=Joined", "ALBUM ARTIST=Spaced"}, 0, 0, 0, 0, "", "Joined"},
      {{"noequals", "=empty name"}, 0, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    VorbisComments comments;
    for (const auto& e : c.entries) comments.Add(e);
    XMusic music;
    comments.FillMusic(music);
    const std::string what = c.entries.front();
    EXPECT_EQ(music.trackNumber, c.track) << what;
    EXPECT_EQ(music.trackCount, c.trackCount) << what;
    EXPECT_EQ(music.discNumber, c.disc) << what;
    EXPECT_EQ(music.discCount, c.discCount) << what;
    EXPECT_EQ(music.name, c.title) << what;
    EXPECT_EQ(music.albumArtist, c.albumArtist) << what;
  }
}
