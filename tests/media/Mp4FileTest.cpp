/*
 * Tests for Mp4File: opening MP4 and M4A files from disk or memory, reading tracks, sample tables,
 * samples, edit lists and iTunes-style metadata, and rewriting files so that moov comes before
 * mdat. Most inputs come from BuildFile, which lays out six samples of known sizes and contents in
 * chunks with gaps, so the tests can check exact offsets. Other inputs are fixture files or
 * deliberately broken files. Broken files must be refused on open, or must leave every later query
 * bounded. Optimize is checked by comparing every sample and the cover bytes of the copy with
 * those of the source.
 */
#include "app/media/mp4/Mp4File.h"
#include "tests/media/Mp4TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

using namespace mp4test;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

// Chooses the encoding that BuildFile uses: 64-bit chunk offsets, a 16-byte mdat header, or an
// mdat whose 32-bit size is zeroed.
struct Layout {
  bool co64 = false;
  bool largeMdat = false;
  bool mdatSizeZero = false;
};

// Sample sizes used by BuildFile. They add up to 210 bytes, and the largest is 60.
const std::vector<uint32_t> kSizes = {10, 20, 30, 40, 50, 60};

// ftyp, moov, then an mdat whose chunks are separated by 3 junk bytes:
// chunk 1 holds samples 1-2, chunk 2 samples 3-4, chunks 3 and 4 one each.
// Sample k is filled with the byte k.
Bytes BuildFile(const Layout& layout, Bytes items) {
  // Six samples of 1024 ticks at 44100 Hz. The stsc entries give chunks 1-2 two samples each and
  // chunk 3 onward one sample, matching chunkOf below. Samples 1 and 4 are sync samples.
  TrackBoxes boxes;
  boxes.timeScale = 44100;
  boxes.duration = 6 * 1024;
  boxes.sizes = kSizes;
  boxes.stts = {{6, 1024}};
  boxes.stsc = {{1, 2, 1}, {3, 1, 1}};
  boxes.sync = {1, 4};
  boxes.co64 = layout.co64;
  // Four placeholder offsets, so the first moov has the same size as the final one.
  boxes.chunkOffsets = {0, 0, 0, 0};

  Bytes ftyp = Cat({Ftyp("mp42", {"isom", "mp42"}), Box("free", {0, 0, 0, 0})});
  Bytes media;
  std::vector<uint64_t> relative;
  const int chunkOf[] = {0, 0, 1, 1, 2, 3};
  for (size_t s = 0; s < kSizes.size(); ++s) {
    // Starts a new chunk after 3 junk bytes. Tracing kSizes gives relative chunk starts 3, 36, 109
    // and 162, and 222 media bytes in all.
    if (s == 0 || chunkOf[s] != chunkOf[s - 1]) {
      media.insert(media.end(), 3, 0xEE);
      relative.push_back(media.size());
    }
    media.insert(media.end(), kSizes[s], static_cast<uint8_t>(s + 1));
  }
  Bytes moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  // The payload starts after ftyp, moov and the mdat header, which is 16 bytes for a large box
  // (size 1 plus a 64-bit size) and 8 otherwise.
  uint64_t mdatPayload = ftyp.size() + moov.size() + (layout.largeMdat ? 16 : 8);
  for (size_t c = 0; c < relative.size(); ++c) boxes.chunkOffsets[c] = mdatPayload + relative[c];
  // Rebuilding moov with the real offsets keeps its size, because the number and width of the
  // offsets are unchanged, so mdatPayload is still correct.
  moov = Box("moov", Cat({Trak(boxes), Udta(items)}));
  Bytes mdat = layout.largeMdat ? LargeBox("mdat", media) : Box("mdat", media);
  // A zero 32-bit size means, in the ISO base media format, that the box runs to the end of the
  // file.
  if (layout.mdatSizeZero) mdat[0] = mdat[1] = mdat[2] = mdat[3] = 0;
  return Cat({ftyp, moov, mdat});
}

// Metadata items covering text, numeric, pair, cover and freeform kinds. The second cover's six
// payload bytes are looked up by position in NumericItemsGenresAndFreeformItems.
Bytes TaggedItems() {
  // The tests read this back as track number 5 with a count of 0.
  Bytes trkn = {0, 0, 0, 5, 0, 0, 0, 0};
  return Cat({TextItem("\xa9nam", "Title"), Item("gnre", 0, {0, 18}), Item("tmpo", 21, {0, 120}),
              Item("cpil", 21, {1}), Item("rtng", 21, {4}), Item("trkn", 0, trkn),
              Box("covr", Cat({Box("data", Cat({{0, 0, 0, 13, 0, 0, 0, 0}, {0xFF, 0xD8, 0xFF, 0xE0}})),
                               Box("data", Cat({{0, 0, 0, 14, 0, 0, 0, 0}, {0x89, 'P', 'N', 'G', 1, 2}}))})),
              Freeform("com.apple.iTunes", "iTunNORM", " 0000 0001"),
              Freeform("com.apple.iTunes", "iTunSMPB", " 00000000 00000840 0000037C 000000000044E6C4")});
}

// Checks that each of the six BuildFile samples has its kSizes length and every byte equal to its
// 1-based id.
void ExpectSamplesAreTheirIndex(const Mp4File& file, Mp4TrackId track) {
  std::vector<uint8_t> buffer(file.GetTrackMaxSampleSize(track));
  // The buffer is sized by the largest sample, which is 60 bytes.
  ASSERT_EQ(buffer.size(), 60u);
  for (Mp4SampleId s = 1; s <= 6; ++s) {
    uint32_t size = 0;
    ASSERT_TRUE(file.ReadSample(track, s, buffer.data(), static_cast<uint32_t>(buffer.size()), &size)) << s;
    ASSERT_EQ(size, kSizes[s - 1]);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(buffer[i], s) << "sample " << s << " byte " << i;
  }
}

}  // namespace

TEST(Mp4File, ReadsTaggedAacFixture) {
  const std::string path = FixturePath("aac-tagged.m4a");
  auto file = Mp4File::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetMajorBrand(), "M4A ");
  EXPECT_EQ(file->GetNumberOfTracks(), 1u);
  Mp4TrackId track = file->FindFirstAudioTrackId();
  ASSERT_NE(track, kMp4InvalidTrackId);
  // Track index 1 does not exist, because the fixture has one track.
  EXPECT_EQ(file->FindTrackId(1, "soun"), kMp4InvalidTrackId);
  EXPECT_EQ(file->GetTrackTimeScale(track), 44100u);
  // 9192 ticks at 44100 Hz is about 208 ms. The 30 ms tolerance allows for rounding or priming in
  // the fixture.
  EXPECT_NEAR(static_cast<double>(file->GetTrackDurationMs(track)), 9192 * 1000.0 / 44100, 30);
  EXPECT_EQ(file->GetTrackMediaDataName(track), "mp4a");
  EXPECT_EQ(file->GetTrackAudioChannels(track), 2);
  EXPECT_EQ(file->GetTrackEsObjectType(track), 64);
  EXPECT_EQ(file->GetTrackAudioMpeg4Type(track), 2);
  std::vector<uint8_t> config;
  ASSERT_TRUE(file->GetTrackEsConfiguration(track, config));
  // AudioSpecificConfig: AAC LC, 44.1 kHz, two channels (ffmpeg adds the
  // three-byte SBR sync extension).
  ASSERT_GE(config.size(), 2u);
  // An AudioSpecificConfig starts with a 5-bit object type and a 4-bit frequency index. 0x12 gives
  // object type 2 and the first three index bits 010.
  EXPECT_EQ(config[0], 0x12);
  // The 4-bit channel configuration sits in bits 6 to 3 of the second byte.
  EXPECT_EQ((config[1] >> 3) & 15, 2);
  EXPECT_GT(file->GetTrackBitRate(track), 0u);

  std::string text;
  const std::pair<const char*, const char*> texts[] = {
      {"\xa9nam", "Tone"},       {"\xa9" "ART", "Brellow Test"}, {"aART", "Various"},
      {"\xa9wrt", "Generator"},  {"\xa9" "alb", "Fixtures"},     {"\xa9" "day", "2004-05-01"},
      {"\xa9" "cmt", "small"}};
  for (const auto& t : texts) {
    EXPECT_TRUE(file->GetMetadataString(t.first, text)) << t.second;
    EXPECT_EQ(text, t.second);
  }
  EXPECT_TRUE(file->GetMetadataGenre(text));
  EXPECT_EQ(text, "Ambient");
  uint16_t number = 0, count = 0;
  EXPECT_TRUE(file->GetMetadataPair("trkn", number, count));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(count, 12);
  EXPECT_TRUE(file->GetMetadataPair("disk", number, count));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(count, 2);

  // The cover's reported position holds exactly the picture.
  std::vector<uint8_t> picture = ReadFile(FixturePath("cover.png"));
  std::vector<uint8_t> whole = ReadFile(path);
  ASSERT_EQ(file->GetMetadataCoverArtCount(), 1u);
  std::vector<uint8_t> cover;
  ASSERT_TRUE(file->GetMetadataCoverArt(0, cover));
  EXPECT_EQ(cover, picture);
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(file->GetMetadataCoverArtPosition(&offset, &size, 0));
  ASSERT_EQ(size, picture.size());
  // The range must lie inside the file before the slice below is taken.
  ASSERT_LE(offset + size, whole.size());
  EXPECT_EQ(std::vector<uint8_t>(whole.begin() + offset, whole.begin() + offset + size), picture);
  // The picture itself stays in the file until it is asked for.
  EXPECT_TRUE(file->FindMetadataItem("covr")->values[0].bytes.empty());
  uint64_t from = 0, length = 0;
  ASSERT_TRUE(file->GetMetadataCoverArtRange(0, from, length));
  EXPECT_EQ(from, offset);
  EXPECT_EQ(length, picture.size());
  EXPECT_FALSE(file->GetMetadataCoverArtRange(1, from, length));
  EXPECT_FALSE(file->GetMetadataCoverArtPosition(&offset, &size, 1));
  // A null offset pointer is refused even for a valid index.
  EXPECT_FALSE(file->GetMetadataCoverArtPosition(nullptr, &size, 0));

  // ffmpeg writes the media data first: one chunk filling the mdat payload.
  uint64_t start = 0, end = 0;
  ASSERT_TRUE(file->GetMdatPosition(start, end));
  // start points at the box header, so bytes 4 to 7 hold its type.
  EXPECT_EQ(std::string(whole.begin() + start + 4, whole.begin() + start + 8), "mdat");
  uint64_t total = 0;
  std::vector<uint8_t> buffer(file->GetTrackMaxSampleSize(track));
  for (Mp4SampleId s = 1; s <= file->GetTrackNumberOfSamples(track); ++s) {
    uint32_t got = 0;
    ASSERT_TRUE(file->ReadSample(track, s, buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
    // Each sample read must equal the file bytes at its reported offset.
    EXPECT_EQ(0, memcmp(buffer.data(), whole.data() + file->GetSampleOffset(track, s), got));
    total += got;
  }
  // end - start includes the 8-byte header. The sample bytes filling exactly the rest shows there
  // are no gaps or extra bytes in mdat.
  EXPECT_EQ(total, end - start - 8);
}

TEST(Mp4File, ReadsSampleTablesAndItemsOfEveryLayout) {
  // One plain layout, then each Layout flag set on its own.
  const Layout layouts[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(testing::Message() << "co64 " << layout.co64 << " large " << layout.largeMdat << " zero "
                                    << layout.mdatSizeZero);
    Bytes bytes = BuildFile(layout, TaggedItems());
    auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(file);
    Mp4TrackId track = file->FindFirstAudioTrackId();
    EXPECT_EQ(file->GetTrackNumberOfSamples(track), 6u);
    ExpectSamplesAreTheirIndex(*file, track);
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(file->GetMdatPosition(start, end));
    // Even with a zeroed or 64-bit mdat size, mdat must end at the end of the file.
    EXPECT_EQ(end, bytes.size());
    EXPECT_EQ(std::string(bytes.begin() + start + 4, bytes.begin() + start + 8), "mdat");
  }
}

TEST(Mp4File, SampleAtTimeAndSyncSample) {
  Bytes bytes = BuildFile({}, {});
  auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  Mp4TrackId track = file->FindFirstAudioTrackId();
  const struct {
    uint64_t time;
    bool sync;
    Mp4SampleId expected;
  } cases[] = {
      {0, false, 1},    {1023, false, 1}, {1024, false, 2}, {3 * 1024 + 5, false, 4}, {3 * 1024 + 5, true, 4},
      {2 * 1024, true, 1}, {5 * 1024, true, 4}, {6 * 1024, false, kMp4InvalidSampleId},
      {6 * 1024, true, kMp4InvalidSampleId}};
  for (const auto& c : cases)
    EXPECT_EQ(file->GetSampleIdFromTime(track, c.time, c.sync), c.expected) << c.time << " sync " << c.sync;
  EXPECT_TRUE(file->IsSyncSample(track, 4));
  EXPECT_FALSE(file->IsSyncSample(track, 5));
  // 6144 ticks times 1000 divided by 44100 truncates to 139 ms.
  EXPECT_EQ(file->GetTrackDurationMs(track), 6 * 1024 * 1000 / 44100);
  // No average in the descriptor: the bit rate comes from the sample bytes.
  EXPECT_EQ(file->GetTrackBitRate(track), static_cast<uint32_t>(210ull * 8 * 44100 / (6 * 1024)));
}

TEST(Mp4File, NumericItemsGenresAndFreeformItems) {
  Bytes bytes = BuildFile({}, TaggedItems());
  auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  std::string text;
  EXPECT_TRUE(file->GetMetadataGenre(text));
  // The numeric genre 18 in TaggedItems must read back as this name.
  EXPECT_EQ(text, "Rock");
  uint64_t value = 0;
  EXPECT_TRUE(file->GetMetadataInteger("tmpo", value));
  EXPECT_EQ(value, 120u);
  EXPECT_TRUE(file->GetMetadataInteger("cpil", value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(file->GetMetadataInteger("rtng", value));
  EXPECT_EQ(value, 4u);
  EXPECT_FALSE(file->GetMetadataInteger("xid ", value));
  // count starts at 9 so the test shows that the count is written, not left as it was.
  uint16_t number = 0, count = 9;
  EXPECT_TRUE(file->GetMetadataPair("trkn", number, count));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(count, 0);

  auto smpb = file->GetMetadataFreeform("com.apple.iTunes", "iTunSMPB");
  ASSERT_EQ(smpb.size(), 1u);
  ASSERT_EQ(smpb[0]->values.size(), 1u);
  EXPECT_EQ(std::string(smpb[0]->values[0].bytes.begin(), smpb[0]->values[0].bytes.end()),
            " 00000000 00000840 0000037C 000000000044E6C4");
  EXPECT_TRUE(file->GetMetadataFreeform("com.apple.iTunes", "missing").empty());

  ASSERT_EQ(file->GetMetadataCoverArtCount(), 2u);
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(file->GetMetadataCoverArtPosition(&offset, &size, 1));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(0, memcmp(bytes.data() + offset, "\x89PNG\x01\x02", 6));
  EXPECT_FALSE(file->GetMetadataCoverArtPosition(&offset, &size, 2));
  // A refused index resets the output offset to 0.
  EXPECT_EQ(offset, 0u);
}

TEST(Mp4File, FindsAtomsAndPayloads) {
  auto file = Mp4File::Open(FixturePath("alac-stereo16.m4a"));
  ASSERT_TRUE(file);
  const Mp4Atom* alac = file->FindAtom("moov.trak.mdia.minf.stbl.stsd.alac.alac");
  ASSERT_TRUE(alac);
  std::vector<uint8_t> payload, config;
  ASSERT_TRUE(file->ReadAtomPayload(*alac, payload));
  ASSERT_TRUE(file->GetTrackAlacConfiguration(file->FindFirstAudioTrackId(), config));
  // The payload of the inner alac atom is the same as the configuration the track reports.
  EXPECT_EQ(payload, config);
  ASSERT_EQ(config.size(), 28u);
  // The offsets skip a 4-byte prefix of the configuration.
  EXPECT_EQ(config[4 + 5], 16);  // bit depth
  EXPECT_EQ(config[4 + 9], 2);   // channels
  // An ALAC track has no ES descriptor, so the object type is 0.
  EXPECT_EQ(file->GetTrackEsObjectType(file->FindFirstAudioTrackId()), 0);
  // Bracketed indices are 0-based, and the file has one trak.
  EXPECT_FALSE(file->FindAtom("moov.trak[1]"));
  EXPECT_TRUE(file->FindAtom("moov.trak[0].tkhd"));
}

TEST(Mp4File, RefusesMalformedBoxes) {
  Bytes good = BuildFile({}, TaggedItems());
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes oversized = good;
  // Raising the top byte of ftyp's size makes the box far larger than the buffer.
  oversized[0] = 0x7F;  // ftyp claims more than the file
  Bytes tooSmall = good;
  // 4 is below the 8-byte header that the size must cover.
  tooSmall[3] = 4;  // size below its own header
  Bytes noMoov = Cat({Ftyp("M4A ", {}), Box("mdat", {1, 2, 3})});
  Bytes childTooLarge = Box("moov", Box("trak", {}));
  // Byte 11 is the low byte of trak's size, just after moov's 8-byte header. 0x40 is 64 bytes,
  // while moov is only 16.
  childTooLarge[11] = 0x40;  // the child claims more than its parent
  Bytes deep = Box("udta", {});
  // 40 nested moov boxes must exceed whatever nesting depth the parser accepts.
  for (int i = 0; i < 40; ++i) deep = Box("moov", deep);
  Bytes largeBelowHeader = Cat({Ftyp("M4A ", {}), LargeBox("moov", {})});
  // Sets the 64-bit size to 8, below the 16 bytes of a large box header.
  largeBelowHeader[largeBelowHeader.size() - 1] = 8;
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},          {"truncated", truncated},       {"oversized", oversized},
      {"too small", tooSmall}, {"no moov", noMoov},            {"child too large", childTooLarge},
      {"deep", deep},          {"64-bit size below header", largeBelowHeader}};
  for (const auto& c : cases) EXPECT_FALSE(Mp4File::OpenMemory(c.second.data(), c.second.size())) << c.first;
  EXPECT_FALSE(Mp4File::Open("/nonexistent/file.m4a"));
}

TEST(Mp4File, SamplesOutsideTheFileAreNotRead) {
  TrackBoxes boxes;
  boxes.sizes = {100};
  boxes.stts = {{1, 1}};
  boxes.stsc = {{1, 1, 1}};
  // The only chunk lies far past the end of the buffer.
  boxes.chunkOffsets = {0xFFFFFF00u};
  Bytes bytes = Cat({Ftyp("M4A ", {}), Box("moov", Trak(boxes))});
  auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  std::vector<uint8_t> buffer(200);
  uint32_t size = 0;
  Mp4TrackId track = file->FindFirstAudioTrackId();
  EXPECT_FALSE(file->ReadSample(track, 1, buffer.data(), 200, &size));
  // Sample 2 does not exist, and ids start at 1, so 0 is also refused.
  EXPECT_FALSE(file->ReadSample(track, 2, buffer.data(), 200, &size));
  EXPECT_FALSE(file->ReadSample(track, 0, buffer.data(), 200, &size));
  // A buffer smaller than the sample is refused, not overrun.
  Bytes good = BuildFile({}, {});
  auto other = Mp4File::OpenMemory(good.data(), good.size());
  // Sample 6 is 60 bytes, and the buffer is declared 59.
  EXPECT_FALSE(other->ReadSample(other->FindFirstAudioTrackId(), 6, buffer.data(), 59, &size));
}

// Random damage to real and built files: opening and every query must end
// without a crash or an out-of-bounds access (run under the sanitizers too).
TEST(Mp4File, FuzzedFilesNeverCrash) {
  std::vector<Bytes> seeds = {ReadFile(FixturePath("aac-tagged.m4a")), ReadFile(FixturePath("alac-mono16.m4a")),
                              BuildFile({true, true, false}, TaggedItems())};
  // A fixed seed keeps runs repeatable. The deadline bounds the run time on slow or sanitized
  // builds.
  std::mt19937 random(20261213);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  for (; runs < 200000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    // Seeds are taken in turn, and each run damages a fresh copy.
    Bytes bytes = seeds[runs % seeds.size()];
    ASSERT_FALSE(bytes.empty());
    const int edits = 1 + random() % 8;
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1: bytes[at] = static_cast<uint8_t>(random()); break;
        // Aligning to 4 bytes hits the first byte of 32-bit fields such as box sizes, making them
        // huge or zero.
        case 2: bytes[at & ~size_t(3)] = random() % 2 ? 0xFF : 0; break;  // size fields
        // Truncating to at + 1 keeps at least one byte, so the modulo above never divides by zero.
        case 3: bytes.resize(at + 1); break;
      }
    }
    auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
    if (!file) continue;
    for (uint32_t i = 0; i < file->GetNumberOfTracks(); ++i) {
      Mp4TrackId track = file->FindTrackId(i);
      file->GetTrackBitRate(track);
      file->GetTrackDurationMs(track);
      file->GetTrackAudioMpeg4Type(track);
      // Caps of 1 MiB and 2000 samples keep a damaged table from making a run slow or huge.
      std::vector<uint8_t> buffer(std::min<uint32_t>(file->GetTrackMaxSampleSize(track), 1 << 20));
      uint32_t samples = std::min<uint32_t>(file->GetTrackNumberOfSamples(track), 2000);
      for (Mp4SampleId s = 1; s <= samples; ++s) {
        uint32_t size;
        file->ReadSample(track, s, buffer.data(), static_cast<uint32_t>(buffer.size()), &size);
      }
      file->GetSampleIdFromTime(track, random(), true);
    }
    std::string text;
    file->GetMetadataGenre(text);
    uint32_t offset, size;
    file->GetMetadataCoverArtPosition(&offset, &size, 0);
    file->GetMetadataFreeform("com.apple.iTunes", "iTunSMPB");
  }
  // Requires enough runs that the time limit did not cut the test to almost nothing.
  EXPECT_GT(runs, 100);
}

namespace {

// Every sample of every track of `copy` holds the bytes of `original`'s.
void ExpectSameSamples(const Mp4File& original, const Mp4File& copy) {
  ASSERT_EQ(original.GetNumberOfTracks(), copy.GetNumberOfTracks());
  for (uint32_t i = 0; i < original.GetNumberOfTracks(); ++i) {
    // Track ids found in the original are used on the copy, so the copy must keep the same ids.
    Mp4TrackId track = original.FindTrackId(i);
    ASSERT_EQ(copy.GetTrackNumberOfSamples(track), original.GetTrackNumberOfSamples(track));
    std::vector<uint8_t> a(original.GetTrackMaxSampleSize(track)), b(a.size());
    for (Mp4SampleId s = 1; s <= original.GetTrackNumberOfSamples(track); ++s) {
      uint32_t sizeA = 0, sizeB = 0;
      ASSERT_TRUE(original.ReadSample(track, s, a.data(), static_cast<uint32_t>(a.size()), &sizeA));
      ASSERT_TRUE(copy.ReadSample(track, s, b.data(), static_cast<uint32_t>(b.size()), &sizeB));
      ASSERT_EQ(sizeA, sizeB);
      ASSERT_EQ(0, memcmp(a.data(), b.data(), sizeA)) << "sample " << s;
    }
  }
}

}  // namespace

TEST(Mp4File, OptimizeMovesMetadataBeforeMediaData) {
  TempFolder scratch;
  std::vector<std::string> sources = {FixturePath("aac-tagged.m4a"), FixturePath("alac-stereo16.m4a")};
  const Layout layouts[] = {{true, true, false}, {false, false, true}};
  for (const Layout& layout : layouts) {
    // A padding box between ftyp and moov is dropped by the rewrite.
    Bytes built = BuildFile(layout, TaggedItems());
    // sources.size() grows with each added file, so the two built files get distinct names.
    std::string path = scratch.File("built" + std::to_string(sources.size()) + ".m4a");
    mediatest::WriteFile(path, built);
    sources.push_back(path);
  }
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const std::string copyPath = scratch.File("copy.m4a");
    ASSERT_TRUE(Mp4File::Optimize(source, copyPath));
    auto original = Mp4File::Open(source);
    auto copy = Mp4File::Open(copyPath);
    ASSERT_TRUE(original && copy);
    const Mp4Atom* moov = copy->FindAtom("moov");
    uint64_t mdatStart = 0, mdatEnd = 0;
    ASSERT_TRUE(copy->GetMdatPosition(mdatStart, mdatEnd));
    // After the rewrite, moov must start before mdat.
    EXPECT_LT(moov->GetStart(), mdatStart);
    EXPECT_FALSE(copy->FindAtom("free"));
    ExpectSameSamples(*original, *copy);

    std::string before, after;
    original->GetMetadataString("\xa9nam", before);
    copy->GetMetadataString("\xa9nam", after);
    EXPECT_EQ(before, after);
    uint32_t offset = 0, size = 0;
    // Only files that report a cover are compared. The cover must sit at its new position in the
    // copy.
    if (copy->GetMetadataCoverArtPosition(&offset, &size, 0)) {
      std::vector<uint8_t> cover, whole = ReadFile(copyPath);
      ASSERT_TRUE(original->GetMetadataCoverArt(0, cover));
      ASSERT_LE(offset + size, whole.size());
      EXPECT_EQ(std::vector<uint8_t>(whole.begin() + offset, whole.begin() + offset + size), cover);
    }
  }
}

namespace {

// A sample table without chunks whose one sample is as large as the whole
// file: the file opens, but without its padding it would be smaller than
// the sample, and such a copy would not read back.
Bytes SamplesLargerThanTheCopy() {
  TrackBoxes boxes;
  // A placeholder size of 1 lets the moov be built once to measure it. Replacing the fixed-width
  // size does not change that length.
  boxes.uniformSize = 1;
  boxes.uniformCount = 1;
  boxes.stts = {{1, 1}};
  const Bytes head = Cat({Ftyp("M4A ", {}), Box("free", Bytes(400, 0))});
  // The one sample is as long as the whole file: head plus moov.
  boxes.uniformSize = static_cast<uint32_t>(head.size() + Box("moov", Trak(boxes)).size());
  return Cat({head, Box("moov", Trak(boxes))});
}

}  // namespace

TEST(Mp4File, OptimizeRefusesOffsetsOutsideTheMediaAndLeavesNoCopy) {
  // The logged errors these refusals must produce.
  ExpectedErrors expected({"MP4: chunk offset outside the media data", "does not read back", "MP4: cannot create"});
  TempFolder scratch;
  const std::string copyPath = scratch.File("copy.m4a");
  auto withChunk = [](uint64_t chunk) {
    TrackBoxes boxes;
    boxes.sizes = {4};
    boxes.stts = {{1, 1}};
    boxes.stsc = {{1, 1, 1}};
    boxes.chunkOffsets = {chunk};
    return Box("moov", Trak(boxes));
  };
  const Bytes ftyp = Ftyp("M4A ", {});
  const Bytes mdat = Box("mdat", {1, 2, 3, 4});
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      // The rewrite changes the bytes of "moov".
      {"chunk inside moov", Cat({ftyp, withChunk(40), mdat})},
      {"chunk past the end", Cat({ftyp, withChunk(100000), mdat})},
      // The sample's last two bytes lie in the "moov" after "mdat": moving
      // "mdat" alone would give the sample other bytes.
      {"chunk running past its box", Cat({ftyp, mdat, withChunk(ftyp.size() + 10)})},
      {"copy smaller than its samples", SamplesLargerThanTheCopy()},
  };
  for (const auto& c : cases) {
    mediatest::WriteFile(scratch.File("bad.m4a"), c.file);
    auto original = Mp4File::Open(scratch.File("bad.m4a"));
    ASSERT_TRUE(original) << c.what;
    EXPECT_FALSE(Mp4File::Optimize(scratch.File("bad.m4a"), copyPath)) << c.what;
    // After each refusal, the copy path must hold no bytes.
    EXPECT_TRUE(ReadFile(copyPath).empty()) << c.what;
  }
  // A missing source and a target in a missing folder are both refused.
  EXPECT_FALSE(Mp4File::Optimize(scratch.File("missing.m4a"), copyPath));
  EXPECT_FALSE(Mp4File::Optimize(FixturePath("aac-tagged.m4a"), scratch.File("no/such/folder.m4a")));
}

// Decoders size their input buffer by the largest sample, so no sample may
// claim more bytes than the file has, and a uniform size in a table without
// samples is no sample's.
TEST(Mp4File, LargestSampleSizeIsThatOfASampleTheFileCanHold) {
  const struct {
    const char* what;
    uint32_t uniformSize;
    uint32_t uniformCount;
    std::vector<uint32_t> sizes;
    bool opens;
    uint32_t largest;
  } cases[] = {
      {"uniform size without samples", 0xFFFFFF46u, 0, {}, true, 0},
      {"uniform size of two samples", 3, 2, {}, true, 3},
      {"uniform size larger than the file", 0xFFFFFF46u, 1, {}, false, 0},
      {"sizes of their own", 0, 0, {3, 9, 4}, true, 9},
      {"a size larger than the file", 0, 0, {0xFFFFFF46u, 1}, false, 0},
      {"sizes adding up to more than the file", 0, 0, {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu}, false, 0},
  };
  for (const auto& c : cases) {
    TrackBoxes boxes;
    boxes.uniformSize = c.uniformSize;
    boxes.uniformCount = c.uniformCount;
    boxes.sizes = c.sizes;
    const Bytes bytes = Cat({Ftyp("M4A ", {}), Box("moov", Trak(boxes)), Box("mdat", Bytes(16, 0))});
    auto file = Mp4File::OpenMemory(bytes.data(), bytes.size());
    ASSERT_EQ(file != nullptr, c.opens) << c.what;
    if (file) {
      EXPECT_EQ(file->GetTrackMaxSampleSize(file->FindFirstAudioTrackId()), c.largest) << c.what;
    }
  }
}

TEST(Mp4File, EditListAndMovieTimeScale) {
  Bytes bytes = ReadFile(FixturePath("aac-tagged.m4a"));
  std::unique_ptr<Mp4File> file = Mp4File::OpenMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  const Mp4TrackId track = file->FindFirstAudioTrackId();
  // The movie time scale is 1000, so the edit's duration is in milliseconds.
  EXPECT_EQ(file->GetTimeScale(), 1000u);
  std::vector<Mp4File::Edit> edits;
  ASSERT_TRUE(file->GetTrackEdits(track, edits));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].duration, 208u);  // milliseconds of the movie
  EXPECT_EQ(edits[0].mediaTime, 1024);  // the encoder's priming

  // A count larger than the box holds costs the edits, not the file.
  const std::string elst = "elst";
  // at points at the elst type. Skipping it and the 4-byte version and flags reaches the top byte
  // of the entry count.
  auto at = std::search(bytes.begin(), bytes.end(), elst.begin(), elst.end());
  ASSERT_NE(at, bytes.end());
  // Setting the top byte to 0x7F makes the count far larger than the box.
  at[4 + 4] = 0x7F;
  file = Mp4File::OpenMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->GetTrackEdits(file->FindFirstAudioTrackId(), edits));
  EXPECT_TRUE(edits.empty());
  // The sample table is still read in full despite the broken edit list.
  EXPECT_EQ(file->GetTrackNumberOfSamples(file->FindFirstAudioTrackId()), 10u);
}
