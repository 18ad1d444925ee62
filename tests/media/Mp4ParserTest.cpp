/*
 * Drives the MP4 audio parser over fixture files and over files built byte by byte. The checks
 * cover accepted and refused brands and codecs, refusal reasons, tag items, duration, the
 * media-data range and its hash, and gapless info. Build lays out one fixed file whose offsets the
 * tests state outright. Shape fills a BuiltFile for the table cases, and ParseBuilt writes the
 * result to a temporary folder and parses it. Switches set through ScopedConfig decide whether
 * protected, lossless and M4A files are accepted or transcoded, so each test sets them before the
 * parse they should affect.
 */
#include <gtest/gtest.h>

#include "app/media/ContentHash.h"
#include "app/media/Mp4Helpers.h"
#include "app/media/mp4/Mp4File.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/media/Mp4TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;
namespace mp4 = mp4test;

namespace {

// One built file: the ftyp major brand, the sample entry's four-character name, the AAC
// decoder-specific bytes and object type, the media timescale and duration, and raw ilst items.
// When items is empty, udta is left out altogether.
struct BuiltFile {
  std::string major = "M4A ";
  std::string sampleEntry = "mp4a";  // "drms" for protected audio
  Bytes decoderSpecific = {0x12, 0x10};
  uint8_t objectType = 0x40;
  uint32_t timeScale = 1000;
  uint32_t duration = 3000;  // 3 s at 1000 units a second
  Bytes items;
};

// ftyp (24 bytes), a free box (16), an mdat of 1000 bytes at offset 40,
// then moov: the layout whose audio range is easy to state.
Bytes Build(const BuiltFile& shape) {
  // One sample of 992 bytes in one chunk at offset 48, just past the 8-byte mdat header at 40; the
  // single stts entry gives that sample the whole duration as its delta.
  mp4::TrackBoxes track;
  track.timeScale = shape.timeScale;
  track.duration = shape.duration;
  track.sizes = {992};
  track.stts = {{1, shape.duration}};
  track.stsc = {{1, 1, 1}};
  track.chunkOffsets = {48};
  track.objectType = shape.objectType;
  track.decoderSpecific = shape.decoderSpecific;
  track.avgBitRate = 128000;
  Bytes trak = mp4::Trak(track);
  // The first mp4a in the track is renamed in place and the esds type is overwritten with free, so
  // the entry keeps its size and the descriptor turns into padding.
  if (shape.sampleEntry != "mp4a") {
    // A protected sample entry: same layout, no elementary-stream descriptor.
    const Bytes name = {'m', 'p', '4', 'a'};
    const auto at = std::search(trak.begin(), trak.end(), name.begin(), name.end());
    std::copy(shape.sampleEntry.begin(), shape.sampleEntry.end(), at);
    const Bytes esds = {'e', 's', 'd', 's'};
    const auto e = std::search(trak.begin(), trak.end(), esds.begin(), esds.end());
    const std::string free = "free";
    std::copy(free.begin(), free.end(), e);
  }
  const Bytes ftyp = mp4::Ftyp(shape.major, {"isom", "mp42"});
  const Bytes mdat = mp4::Box("mdat", Bytes(992, 0x5A));
  const Bytes moov = mp4::Box("moov", Cat({trak, shape.items.empty() ? Bytes() : mp4::Udta(shape.items)}));
  // Offsets: ftyp with two compatible brands is 8 + 4 + 4 + 8 = 24 bytes and the free box 8 + 8 =
  // 16, so mdat starts at 40; its 8 + 992 = 1000 bytes end at 1040, where moov begins.
  return Cat({ftyp, mp4::Box("free", Bytes(8, 0)), mdat, moov});
}

// Only the fields the table cases vary; items stay empty and the timescale stays at 1000.
BuiltFile Shape(const std::string& major, const std::string& sampleEntry = "mp4a",
               const Bytes& decoderSpecific = {0x12, 0x10}, uint32_t duration = 3000) {
  BuiltFile shape;
  shape.major = major;
  shape.sampleEntry = sampleEntry;
  shape.decoderSpecific = decoderSpecific;
  shape.duration = duration;
  return shape;
}

// Each parse gets a fresh temporary folder holding the built bytes under the given name, since the
// name's extension can decide the result (see the .m4p case below).
Parsed ParseBuilt(const BuiltFile& shape, const char* name = "built.m4a") {
  TempFolder dir;
  return ParseBytes(dir, name, Build(shape));
}

}  // namespace

// With default settings the fixture is transcoded to MP3; with EnableM4aUploads it is kept as is
// and its cover's place in the file is recorded.
TEST(Mp4Parse, TaggedFixtureWithCoverAndSwitches) {
  {
    // The inner block parses and opens the fixture under the default configuration, before
    // ScopedConfig below changes it.
    const Parsed p = ParseFixture("aac-m4a.m4a");
    ASSERT_TRUE(p.result);
    const XMusic& m = p.music();
    EXPECT_EQ(p.file.fileType, FILETYPE_M4A);
    EXPECT_EQ(m.transcodingType, static_cast<uint32_t>(TRANSCODING_TO_MP3));
    EXPECT_EQ(m.name, "Tone");
    EXPECT_EQ(m.artist, "Brellow Test");
    EXPECT_EQ(m.album, "Fixtures");
    EXPECT_EQ(m.year, 2004);
    EXPECT_EQ(m.trackNumber, 5);
    EXPECT_EQ(m.trackCount, 12);
    EXPECT_EQ(m.sampleRate, 22050u);
    EXPECT_GT(m.duration, 1000u);
    // A cover, but the file is transcoded, so its place is not recorded.
    EXPECT_EQ(p.file.usage, USAGE_MP4_COVER);
    EXPECT_EQ(m.albumArtSize, 0u);
    // From the media data's header to its end offset (the stored "length").
    const Bytes bytes = ReadFile(FixturePath("aac-m4a.m4a"));
    auto file = Mp4File::Open(FixturePath("aac-m4a.m4a"));
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(file->GetMdatPosition(start, end));
    EXPECT_EQ(m.start, start);
    EXPECT_EQ(m.length, end);
    // The hashed span is end bytes long counted from start, cut short at the end of the file.
    const Bytes range = Slice(bytes, start, std::min<uint64_t>(end, bytes.size() - start));
    EXPECT_EQ(m.md5Hash, Md5Base64(range.data(), range.size()));
  }
  ScopedConfig config;
  config.Set("EnableM4aUploads", true);
  const Parsed p = ParseFixture("aac-m4a.m4a");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().transcodingType, static_cast<uint32_t>(TRANSCODING_NONE));
  const Bytes bytes = ReadFile(FixturePath("aac-m4a.m4a"));
  // The cover bytes at the recorded start and size must equal the JPEG fixture exactly.
  EXPECT_EQ(Slice(bytes, p.music().albumArtStart, p.music().albumArtSize), ReadFile(FixturePath("cover.jpg")));
}

// Each case parses a named fixture, or the built shape when fixture is empty, and checks
// acceptance, reason and file type together.
TEST(Mp4Parse, BrandsAcceptedAndRefused) {
  const struct {
    const char* what;
    std::string fixture;
    BuiltFile built;
    bool accepted;
    XFileErrorReason reason;
    XFileType type;
  } cases[] = {
      {"M4A fixture", "aac-m4a.m4a", BuiltFile(), true, ERROR_REASON_NONE, FILETYPE_M4A},
      {"mp42 fixture", "aac-mp42.m4a", BuiltFile(), true, ERROR_REASON_NONE, FILETYPE_M4A},
      {"M4P brand with AAC", "aac-m4p.m4a", BuiltFile(), true, ERROR_REASON_NONE, FILETYPE_M4A},
      {"lower-case brand", "", Shape("m4a "), true, ERROR_REASON_NONE, FILETYPE_M4A},
      {"isom", "", Shape("isom"), false, ERROR_REASON_UNSUPPORTED_FORMAT, FILETYPE_M4A},
      {"audiobook", "", Shape("M4B "), false, ERROR_REASON_UNSUPPORTED_FORMAT, FILETYPE_M4A},
      {"mp42 with SBR", "", Shape("mp42", "mp4a", {0x13, 0x10, 0x56, 0xE5, 0x80}), false,
       ERROR_REASON_UNSUPPORTED_FORMAT, FILETYPE_M4A},
      {"mp42 with HE-AAC", "", Shape("mp42", "mp4a", {0x2B, 0x90}), false, ERROR_REASON_UNSUPPORTED_FORMAT,
       FILETYPE_M4A},
      {"M4A with SBR", "", Shape("M4A ", "mp4a", {0x13, 0x10, 0x56, 0xE5, 0x80}), true, ERROR_REASON_NONE, FILETYPE_M4A},
      {"protected", "", Shape("M4P ", "drms"), false, ERROR_REASON_DRM, FILETYPE_M4P},
      {"24-bit Apple Lossless", "alac-24.m4a", BuiltFile(), false, ERROR_REASON_UNSUPPORTED_ALAC, FILETYPE_ALAC},
      {"16-bit Apple Lossless", "alac-stereo16.m4a", BuiltFile(), true, ERROR_REASON_NONE, FILETYPE_ALAC},
  };
  // The brand alone does not decide: mp42 is refused with SBR or HE-AAC decoder bytes while M4A
  // with the same SBR bytes passes, and a lower-case m4a brand is taken like M4A.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture capture;
    const Parsed p = c.fixture.empty() ? ParseBuilt(c.built) : ParseFixture(c.fixture);
    EXPECT_EQ(p.result, c.accepted);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.file.fileType, c.type);
  }
}

// With EnableM4p on, a drms entry is accepted untranscoded; once it is off, an .m4p name is
// refused by extension. The 16 zero bytes are no MP4 at all, yet the reason is DRM and one trace
// line says so.
TEST(Mp4Parse, ProtectedAndLosslessSwitches) {
  ScopedConfig config;
  config.Set("EnableM4p", true);
  const Parsed m4p = ParseBuilt(Shape("M4P ", "drms"));
  ASSERT_TRUE(m4p.result);
  EXPECT_EQ(m4p.file.fileType, FILETYPE_M4P);
  EXPECT_EQ(m4p.music().transcodingType, static_cast<uint32_t>(TRANSCODING_NONE));
  config.Set("EnableM4p", false);
  TempFolder dir;
  TraceCapture capture;
  // By extension alone, before the file is opened.
  const Parsed byName = ParseBytes(dir, "song.m4p", Bytes(16, 0));
  EXPECT_EQ(byName.reason, ERROR_REASON_DRM);
  EXPECT_EQ(capture.Count("is in unsupported format (Apple DRM file)"), 1u);
  // With Apple Lossless support off, the 16-bit ALAC fixture that passes by default is refused as
  // an unsupported format, and this is logged once.
  config.Set("EnableAppleLosslessSupport", false);
  const Parsed alac = ParseFixture("alac-stereo16.m4a");
  EXPECT_EQ(alac.reason, ERROR_REASON_UNSUPPORTED_FORMAT);
  EXPECT_EQ(capture.Count("is in unsupported format (Apple Lossless)"), 1u);
}

TEST(Mp4Parse, ItemsChannelsAndRange) {
  ExpectedErrors expected({"Invalid UTF-8 string <", "Assertion failure <(look_ahead_len > 0)"});
  using mp4::Item;
  BuiltFile shape;
  // The decoder-specific bits 00010 0100 0110 give object type 2, rate index 4 and channel
  // configuration 6. The sample entry still says two channels, so the six checked below come from
  // these bytes.
  shape.decoderSpecific = {0x12, 0x30};  // channel configuration 6
  // trkn carries track 5 with a count of 0, and disk carries disc 2 of 3. gnre holds the one-based
  // ID3v1 genre 18, that is index 17, Rock. The composer text ends in a byte that is not UTF-8, so
  // it is dropped and logged once.
  shape.items = Cat({mp4::TextItem("\xa9nam", "Name"), Item("trkn", 0, {0, 0, 0, 5, 0, 0, 0, 0}),
                    Item("disk", 0, {0, 0, 0, 2, 0, 3}), Item("rtng", 21, {4}), Item("cpil", 21, {1}),
                    Item("tmpo", 21, {0, 99}), Item("gnre", 0, {0, 18}), mp4::TextItem("\xa9wrt", "bad \xff")});
  TraceCapture capture;
  const Parsed p = ParseBuilt(shape);
  ASSERT_TRUE(p.result);
  const XMusic& m = p.music();
  EXPECT_EQ(m.channels, 6);
  EXPECT_EQ(m.duration, 3000u);
  // The avgBitRate of 128000 that Build sets, reported in kbit/s.
  EXPECT_EQ(m.bitRate, 128);
  EXPECT_EQ(m.trackNumber, 5);
  EXPECT_EQ(m.trackCount, 0);  // a count of 0 leaves the count alone
  EXPECT_EQ(m.discNumber, 2);
  EXPECT_EQ(m.discCount, 3);
  EXPECT_EQ(m.contentRating, 1u);
  EXPECT_EQ(m.compilation, 1);
  EXPECT_EQ(m.bpm, 99);
  EXPECT_EQ(m.genre, "Rock");
  EXPECT_EQ(m.composer, "");
  EXPECT_EQ(capture.Count("Invalid UTF-8 string"), 1u);
  // The media data box begins at 40 and ends at 1040: the stored length is
  // that end offset, so the hash runs on past the box, over bytes 40 to 1079.
  EXPECT_EQ(m.start, 40u);
  EXPECT_EQ(m.length, 1040u);
  const Bytes file = Build(shape);
  ASSERT_GT(file.size(), 1080u);
  const Bytes range = Slice(file, 40, 1040);
  EXPECT_EQ(m.md5Hash, Md5Base64(range.data(), range.size()));
}

// Milliseconds are kept in 32 bits: a longer track keeps the longest whole
// second they hold.
TEST(Mp4Parse, ADurationPastFortyNineDaysIsCapped) {
  // 5,000,000 s at a timescale of 1 is 5,000,000,000 ms, above the 4,294,967,295 that 32 bits
  // hold.
  BuiltFile shape;
  shape.timeScale = 1;
  shape.duration = 5000000;  // 58 days
  const Parsed p = ParseBuilt(shape);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().duration, MediaFileParser::kLongestDurationMs);
}

// The iTunSMPB gapless values are read from the tagged fixture; a file without them and a null
// file both give false.
TEST(Mp4Parse, GaplessInfo) {
  auto file = Mp4File::Open(FixturePath("aac-m4a.m4a"));
  ASSERT_TRUE(file);
  uint64_t delay = 0, samples = 0;
  ASSERT_TRUE(Mp4Helpers::GetITunSmpbGaplessInfo(file.get(), delay, samples));
  EXPECT_EQ(delay, 2112u);
  EXPECT_EQ(samples, 4515524u);
  auto plain = Mp4File::Open(FixturePath("aac-mp42.m4a"));
  EXPECT_FALSE(Mp4Helpers::GetITunSmpbGaplessInfo(plain.get(), delay, samples));
  EXPECT_FALSE(Mp4Helpers::GetITunSmpbGaplessInfo(nullptr, delay, samples));
}

// Every malformed input is refused as holding no music, yet the music record is still marked
// parsed.
TEST(Mp4Parse, BadContainersAreRefused) {
  const Bytes good = Build(BuiltFile());
  Bytes oversized = good;
  // Byte 41 is the second-highest byte of the mdat size at 40, so 1000 (0x000003E8) becomes
  // 0x00FF03E8, which is 16,712,680 bytes.
  oversized[41] = 0xFF;  // the media data box claims more than the file
  Bytes childTooLarge = good;
  // Find locates the trak type; its 32-bit size starts four bytes earlier, and byte 2 of that size
  // counts in units of 256.
  const int64_t trak = Find(good, {'t', 'r', 'a', 'k'}) - 4;  // the track box inside moov
  childTooLarge[trak + 2] = static_cast<uint8_t>(childTooLarge[trak + 2] + 1);  // 256 bytes more than moov has
  // Truncation drops the last 40 bytes, which fall inside moov; ftyp only has no movie at all; a
  // zero duration is refused like the damaged files.
  const struct {
    const char* what;
    Bytes bytes;
    XFileErrorReason reason;
  } cases[] = {
      {"empty", {}, ERROR_REASON_NO_MUSIC},
      {"garbage", Bytes(3000, 0xA5), ERROR_REASON_NO_MUSIC},
      {"truncated", Slice(good, 0, good.size() - 40), ERROR_REASON_NO_MUSIC},
      {"box larger than the file", oversized, ERROR_REASON_NO_MUSIC},
      {"box larger than its parent", childTooLarge, ERROR_REASON_NO_MUSIC},
      {"ftyp only", mp4::Ftyp("M4A ", {}), ERROR_REASON_NO_MUSIC},
      {"no duration", Build(Shape("M4A ", "mp4a", {0x12, 0x10}, 0)), ERROR_REASON_NO_MUSIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TraceCapture capture;
    const Parsed p = ParseBytes(dir, "bad.m4a", c.bytes);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_TRUE(p.music().parsed);
  }
}
