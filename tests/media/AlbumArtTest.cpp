#include <FLAC/metadata.h>
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/media/VorbisCommentPicture.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

class AlbumArt : public testing::Test {
 protected:
  void SetUp() override { MediaFileParser::InitPhotoParser(); }
  void TearDown() override { MediaFileParser::TermPhotoParser(); }

  // Reads the art of a file, returning its bytes; `ok` is the result.
  static Bytes Read(const std::string& path, XFileUsage usage, bool* ok) {
    QelFilePath filePath(path.c_str());
    ParsedAlbumArt art;
    *ok = MediaFileParser::ReadAlbumArt(filePath, usage, art);
    EXPECT_FALSE(art.bEncoded);
    return art.data ? Bytes(art.data.get(), art.data.get() + art.length) : Bytes();
  }

  // An MP3 whose ID3 tag carries `picture` as its front cover.
  static std::string WithPicture(const TempFolder& dir, const Bytes& picture) {
    const Bytes tag = id3test::Tag(3, {id3test::Frame(3, "APIC", id3test::PictureContent(3, picture))});
    mediatest::WriteFile(dir.File("art.mp3"), Cat({tag, ReadFile(FixturePath("tone.mp3"))}));
    return dir.File("art.mp3");
  }

  // The body of a FLAC picture block of a front cover in JPEG, whose image
  // length may claim more than `image`.
  static Bytes FlacPicture(uint32_t width, uint32_t height, uint32_t depth, const Bytes& image, uint32_t claimed) {
    using id3test::Be32;
    return Cat({Be32(3), Be32(10), id3test::Text("image/jpeg"), Be32(0), Be32(width), Be32(height), Be32(depth),
                Be32(0), Be32(claimed), image});
  }

  // The FLAC file `flac` with `pictures` as picture blocks after its
  // stream information.
  static Bytes WithFlacPictures(const Bytes& flac, const std::vector<Bytes>& pictures) {
    // Each block as its type and its body.
    std::vector<std::pair<uint8_t, Bytes>> blocks;
    size_t at = 4;
    for (bool last = false; !last;) {
      last = (flac[at] & 0x80) != 0;
      const size_t length = size_t{flac[at + 1]} << 16 | size_t{flac[at + 2]} << 8 | flac[at + 3];
      blocks.emplace_back(flac[at] & 0x7F, Slice(flac, at + 4, length));
      at += 4 + length;
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      blocks.insert(blocks.begin() + 1 + static_cast<long>(i), {FLAC__METADATA_TYPE_PICTURE, pictures[i]});
    }
    Bytes out = id3test::Text("fLaC");
    for (size_t i = 0; i < blocks.size(); ++i) {
      const size_t length = blocks[i].second.size();
      out.insert(out.end(), {static_cast<uint8_t>(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0)),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)});
      out.insert(out.end(), blocks[i].second.begin(), blocks[i].second.end());
    }
    out.insert(out.end(), flac.begin() + static_cast<long>(at), flac.end());
    return out;
  }

  static Bytes Shrunk(const Bytes& picture, uint32_t maxSize = 1024) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (!CreateThumbnail(picture.data(), static_cast<uint32_t>(picture.size()), maxSize, &out, &length, 75)) {
      EXPECT_EQ(length, 0u);
      return {};
    }
    std::unique_ptr<uint8_t[]> owned(out);
    return Bytes(out, out + length);
  }

  // What shrinking a picture in a child process of its own gave: the
  // thumbnail, and how far the child's peak memory rose while it shrank.
  struct ShrunkInChild {
    Bytes thumbnail;
    long peakRiseKb = -1;
  };

  // Makes the picture `make` gives in a child and shrinks it there, its
  // pages resident before the peak is first read; nothing when the child
  // did not end of itself.
  static ShrunkInChild ShrinkInChild(const std::function<Bytes()>& make, uint32_t maxSize) {
    const auto peakKb = [] {
      rusage usage;
      getrusage(RUSAGE_SELF, &usage);
      return usage.ru_maxrss;
    };
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const Bytes picture = make();
      const long before = peakKb();
      uint8_t* thumbnail = nullptr;
      uint32_t length = 0;
      CreateThumbnail(picture.data(), static_cast<uint32_t>(picture.size()), maxSize, &thumbnail, &length, 75);
      Bytes out(sizeof(long));
      const long rise = peakKb() - before;
      memcpy(out.data(), &rise, sizeof rise);
      out.insert(out.end(), thumbnail, thumbnail + length);
      delete[] thumbnail;
      _exit(write(channel[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(channel[1]);
    Bytes answer;
    uint8_t buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
      answer.insert(answer.end(), buffer, buffer + got);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() < sizeof(long)) return {};
    ShrunkInChild shrunk;
    memcpy(&shrunk.peakRiseKb, answer.data(), sizeof(long));
    shrunk.thumbnail.assign(answer.begin() + sizeof(long), answer.end());
    return shrunk;
  }

  // The first value of a JPEG's first quantisation table: 8 at quality 75
  // with the standard tables.
  static int FirstQuantiser(const Bytes& jpeg) {
    const int64_t dqt = Find(jpeg, {0xFF, 0xDB});
    return dqt < 0 ? -1 : jpeg[static_cast<size_t>(dqt) + 5];
  }
};

}  // namespace

TEST_F(AlbumArt, EverySource) {
  const Bytes jpg = ReadFile(FixturePath("cover.jpg"));
  const Bytes png = ReadFile(FixturePath("cover.png"));
  const struct {
    const char* fixture;
    XFileUsage usage;
    bool ok;
    const Bytes* art;
  } cases[] = {
      {"id3v23.mp3", USAGE_ID3_PICTURE, true, &jpg},          // the front cover before the others
      {"id3v23-unsync.mp3", USAGE_ID3_PICTURE, true, &jpg},   // resynchronised
      {"id3v24.mp3", USAGE_ID3_PICTURE, false, nullptr},      // a leaflet is not album art
      {"tone.mp3", USAGE_ID3_PICTURE, false, nullptr},
      {"tone-picture.ogg", USAGE_VORBIS_COMMENT, true, &jpg},  // only the image of the picture block
      {"tone-coverart.ogg", USAGE_VORBIS_COMMENT, true, &png},
      {"aac-m4a.m4a", USAGE_MP4_COVER, true, &jpg},
      {"aac-mp42.m4a", USAGE_MP4_COVER, false, nullptr},
      {"tone.flac", USAGE_FLAC_PICTURE, true, &jpg},
      {"tone-nomd5.flac", USAGE_FLAC_PICTURE, false, nullptr},  // no picture is no art
      {"tone.flac", USAGE_NONE, false, nullptr},
      {"tone.flac", static_cast<XFileUsage>(4), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.usage));
    bool ok = false;
    const Bytes art = Read(FixturePath(c.fixture), c.usage, &ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(art, c.art ? *c.art : Bytes());
  }
}

// A FLAC file's art is the picture libFLAC's own search gives, of the
// largest area, then of the greatest depth, the first of equals, the search
// ending at a block it cannot read; the reader reads only that one's image,
// wherever libFLAC would have read it.
TEST_F(AlbumArt, FlacArtIsThePictureLibFlacChooses) {
  const Bytes a = id3test::Text("A-image"), b = id3test::Text("B-image");
  // A MIME type longer than the file: libFLAC cannot read the block.
  const Bytes unreadable = Cat({id3test::Be32(3), id3test::Be32(0xFFFFFF00u), Bytes(20, 'x')});
  const struct {
    const char* name;
    std::vector<Bytes> pictures;
  } cases[] = {
      {"one", {FlacPicture(8, 8, 24, a, 7)}},
      {"a larger one after", {FlacPicture(8, 8, 24, a, 7), FlacPicture(16, 16, 24, b, 7)}},
      {"a smaller one after", {FlacPicture(16, 16, 24, a, 7), FlacPicture(8, 8, 24, b, 7)}},
      {"a deeper one of the same area after", {FlacPicture(16, 16, 24, a, 7), FlacPicture(16, 16, 32, b, 7)}},
      {"equals", {FlacPicture(10, 10, 24, a, 7), FlacPicture(10, 10, 24, b, 7)}},
      {"no area and no depth", {FlacPicture(0, 0, 0, a, 7)}},
      {"an image claiming more than its block", {FlacPicture(16, 16, 24, a, 12), FlacPicture(8, 8, 24, b, 7)}},
      {"an unreadable block after", {FlacPicture(8, 8, 24, a, 7), unreadable}},
      {"an unreadable block before", {unreadable, FlacPicture(8, 8, 24, b, 7)}},
      {"an empty image", {FlacPicture(8, 8, 24, {}, 0)}},
  };
  TempFolder dir;
  const Bytes flac = ReadFile(FixturePath("tone-nomd5.flac"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("art.flac");
    mediatest::WriteFile(path, WithFlacPictures(flac, c.pictures));
    FLAC__StreamMetadata* chosen = nullptr;
    const uint32_t any = static_cast<uint32_t>(-1);
    Bytes expected;
    if (FLAC__metadata_get_picture(path.c_str(), &chosen, static_cast<FLAC__StreamMetadata_Picture_Type>(-1),
                                   nullptr, nullptr, any, any, any, any)) {
      expected.assign(chosen->data.picture.data, chosen->data.picture.data + chosen->data.picture.data_length);
      FLAC__metadata_object_delete(chosen);
    }
    bool ok = false;
    EXPECT_EQ(Read(path, USAGE_FLAC_PICTURE, &ok), expected);
    EXPECT_EQ(ok, !expected.empty());
  }
}

// A picture frame without image bytes is no picture: the next of its type is
// read, else the next type in the order, the one whose place the parse
// records, or there is no art.
TEST_F(AlbumArt, Id3PictureWithoutBytesIsNoArt) {
  const Bytes png = ReadFile(FixturePath("cover.png"));
  const Bytes jpg = ReadFile(FixturePath("cover.jpg"));
  const Bytes emptyCover = id3test::Frame(3, "APIC", id3test::PictureContent(3, {}));
  const Bytes cover = id3test::Frame(3, "APIC", id3test::PictureContent(3, jpg, "image/jpeg"));
  const Bytes other = id3test::Frame(3, "APIC", id3test::PictureContent(0, png));
  const struct {
    const char* name;
    std::vector<Bytes> frames;
    bool ok;
    Bytes art;
  } cases[] = {
      {"only an empty front cover", {emptyCover}, false, {}},
      {"an empty front cover, then another picture", {emptyCover, other}, true, png},
      {"an empty front cover, then another picture and a front cover", {emptyCover, other, cover}, true, jpg},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mediatest::WriteFile(dir.File("art.mp3"), Cat({id3test::Tag(3, c.frames), ReadFile(FixturePath("tone.mp3"))}));
    bool ok = !c.ok;
    EXPECT_EQ(Read(dir.File("art.mp3"), USAGE_ID3_PICTURE, &ok), c.art);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(AlbumArt, OggWithoutPictureOrWithBadOnes) {
  ExpectedErrors expected({"Failed to decode base64 of album art", "Malformed picture block of album art"});
  TraceCapture capture;
  bool ok = true;
  Read(FixturePath("tone.ogg"), USAGE_VORBIS_COMMENT, &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(capture.Count("No album art vorbis comments for file: "), 1u);
  EXPECT_EQ(capture.Matching("No album art vorbis comments")[0].level, 0);

  const std::string png = "iVBORw0KGgo=";  // the first bytes of a PNG
  const struct {
    bool block;
    std::string value;
    bool ok;
    Bytes art;
    const char* log;
  } cases[] = {
      {false, png, true, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, nullptr},
      {false, "iVBO\r\nRw0K Ggo=", true, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, nullptr},  // RFC 2045 blanks
      {false, "not base64!", false, {}, "Failed to decode base64 of album art"},
      {true, "AAAAAwAAAAlpbWFnZS9wbmcAAAAAAAAACAAAAAgAAAAYAAAAAAAAAAJhYg==", true, {'a', 'b'}, nullptr},
      {true, "AAAAAwAAAAlpbWFnZS9wbmcAAAAAAAAACAAAAAgAAAAYAAAAAAAAAANhYg==", false, {},
       "Malformed picture block of album art"},  // the image length runs past the block
      {true, "AAAAA/////8=", false, {}, "Malformed picture block of album art"},  // a huge MIME length
  };
  for (const auto& c : cases) {
    TraceCapture decodeCapture;
    ParsedAlbumArt art;
    EXPECT_EQ(DecodeVorbisCommentPicture(c.block, c.value.c_str(), art), c.ok) << c.value;
    EXPECT_EQ(art.data ? Bytes(art.data.get(), art.data.get() + art.length) : Bytes(), c.art) << c.value;
    if (c.log) {
      EXPECT_EQ(decodeCapture.Count(c.log), 1u) << c.value;
    }
  }
}


TEST_F(AlbumArt, PicturesOverTheThresholdAreShrunk) {
  ExpectedErrors expected("CreateThumbnail failed");
  TempFolder dir;
  const Bytes atThreshold(262144, 0x33);
  bool ok = false;
  EXPECT_EQ(Read(WithPicture(dir, atThreshold), USAGE_ID3_PICTURE, &ok), atThreshold);
  EXPECT_TRUE(ok);

  TraceCapture capture;
  const Bytes notAnImage(262145, 0x33);
  EXPECT_EQ(Read(WithPicture(dir, notAnImage), USAGE_ID3_PICTURE, &ok), Bytes());
  EXPECT_FALSE(ok);
  EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);
  // That record, the system's own, names no file; the one before it does.
  const auto named = capture.Matching("Album art of <");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].message, "Album art of <" + dir.File("art.mp3") +
                                  "> (a picture of 262145 bytes) is dropped: it could not be shrunk");
  EXPECT_EQ(named[0].level, 2);

  // A picture padded to one byte over: shrunk, though it is smaller than
  // the thumbnail's bound.
  Bytes justOver = picturetest::Jpeg(picturetest::Photo(256, 340, 3, {40, 160, 90}));
  ASSERT_LT(justOver.size(), 262145u);
  justOver.resize(262145, 0);
  const Bytes art = Read(WithPicture(dir, justOver), USAGE_ID3_PICTURE, &ok);
  ASSERT_TRUE(ok);
  EXPECT_LT(art.size(), justOver.size());
  const picturetest::Pixels thumbnail = picturetest::DecodeJpeg(art);
  EXPECT_EQ(thumbnail.width, 256u);
  EXPECT_EQ(thumbnail.height, 340u);
  EXPECT_EQ(FirstQuantiser(art), 8);  // quality 75
}

// Covers as they come: each kind of JPEG and PNG over the threshold becomes
// a JPEG of the picture's size scaled to 1024 pixels on its longer side,
// smaller than the picture, of its colour (CMYK made RGB whether Adobe's
// marker says how its inks are stored or not, alpha passed over), grey
// staying grey, upright as its Exif block asks.
TEST_F(AlbumArt, EveryKindOfCoverIsShrunk) {
  using namespace picturetest;
  const std::vector<int> orange = {200, 90, 40};
  const Pixels photo = Photo(1200, 900, 3, orange);
  const Pixels grey = Photo(1200, 900, 1, {120});
  const Pixels wide = Photo(2400, 1000, 3, orange);
  const Pixels odd = Photo(2049, 1023, 3, orange);
  const auto jpeg = [](bool progressive, bool cmyk, bool metadata) {
    JpegOptions options;
    options.progressive = progressive;
    options.cmyk = cmyk;
    options.icc = metadata;
    if (metadata) options.orientation = 6;
    return options;
  };
  JpegOptions unmarkedCmyk = jpeg(false, true, false);
  unmarkedCmyk.adobeMarker = false;
  JpegOptions arithmetic = jpeg(true, false, false);
  arithmetic.arithmetic = true;
  JpegOptions restarts = jpeg(false, false, false);
  restarts.restartInterval = 3;
  const auto png = [](int depth, bool palette, bool interlaced, bool metadata) {
    PngOptions options;
    options.depth = depth;
    options.palette = palette;
    options.interlaced = interlaced;
    options.text = options.icc = metadata;
    return options;
  };
  const std::vector<double> paletted = MeanColour(Paletted(photo));
  const struct {
    const char* name;
    Bytes picture;
    uint32_t width, height;
    int channels;
    std::vector<double> colour;
  } cases[] = {
      {"baseline JPEG", Jpeg(photo), 1024, 768, 3, MeanColour(photo)},
      {"progressive JPEG", Jpeg(photo, jpeg(true, false, false)), 1024, 768, 3, MeanColour(photo)},
      {"CMYK JPEG", Jpeg(photo, jpeg(false, true, false)), 1024, 768, 3, MeanColour(photo)},
      {"CMYK JPEG without Adobe's marker", Jpeg(photo, unmarkedCmyk), 1024, 768, 3, MeanColour(photo)},
      {"progressive CMYK JPEG", Jpeg(photo, jpeg(true, true, false)), 1024, 768, 3, MeanColour(photo)},
      {"arithmetic-coded progressive JPEG", Jpeg(photo, arithmetic), 1024, 768, 3, MeanColour(photo)},
      {"JPEG with restart markers", Jpeg(photo, restarts), 1024, 768, 3, MeanColour(photo)},
      {"grey JPEG", Jpeg(grey), 1024, 768, 1, MeanColour(grey)},
      {"JPEG taken on its side, with an ICC profile", Jpeg(photo, jpeg(false, false, true)), 768, 1024, 3,
       MeanColour(photo)},
      {"wide JPEG", Jpeg(wide), 1024, 427, 3, MeanColour(wide)},
      {"JPEG of 2049 x 1023", Jpeg(odd), 1024, 511, 3, MeanColour(odd)},
      {"PNG", Png(photo), 1024, 768, 3, MeanColour(photo)},
      {"PNG with alpha", Png(Photo(1200, 900, 4, orange)), 1024, 768, 3, MeanColour(photo)},
      {"16-bit PNG", Png(photo, png(16, false, false, false)), 1024, 768, 3, MeanColour(photo)},
      {"palette PNG", Png(photo, png(8, true, false, false)), 1024, 768, 3, paletted},
      {"interlaced PNG with text and an ICC profile", Png(photo, png(8, false, true, true)), 1024, 768, 3,
       MeanColour(photo)},
      {"grey PNG", Png(grey), 1024, 768, 1, MeanColour(grey)},
      {"wide PNG", Png(wide), 1024, 427, 3, MeanColour(wide)},
      {"PNG of 2049 x 1023", Png(odd), 1024, 511, 3, MeanColour(odd)},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.picture.size(), 262144u);
    bool ok = false;
    const Bytes art = Read(WithPicture(dir, c.picture), USAGE_ID3_PICTURE, &ok);
    ASSERT_TRUE(ok);
    EXPECT_LT(art.size(), c.picture.size());
    const Pixels thumbnail = DecodeJpeg(art);
    EXPECT_EQ(thumbnail.width, c.width);
    EXPECT_EQ(thumbnail.height, c.height);
    EXPECT_EQ(thumbnail.channels, c.channels);
    const std::vector<double> colour = MeanColour(thumbnail);
    ASSERT_EQ(colour.size(), c.colour.size());
    for (size_t i = 0; i < colour.size(); ++i) EXPECT_NEAR(colour[i], c.colour[i], 6) << "channel " << i;
    EXPECT_EQ(FirstQuantiser(art), 8);
  }
}

// A cover's Exif orientation turns its thumbnail's pixels, so that it shows
// upright in every viewer; the thumbnail itself says nothing of a turn.
TEST_F(AlbumArt, CoversAreTurnedUpright) {
  using namespace picturetest;
  // Red, green, blue and white quarters, as stored.
  Pixels quarters{320, 240, 3, Bytes(320 * 240 * 3)};
  const std::vector<int> colours[] = {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {240, 240, 240}};
  for (uint32_t y = 0; y < 240; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      const std::vector<int>& colour = colours[(y >= 120) * 2 + (x >= 160)];
      for (int c = 0; c < 3; ++c) quarters.data[(y * 320 + x) * 3 + c] = static_cast<uint8_t>(colour[c]);
    }
  }
  enum { R, G, B, W };
  const struct {
    int orientation;
    int topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {
      {1, R, G, B, W}, {2, G, R, W, B}, {3, W, B, G, R}, {4, B, W, R, G},
      {5, R, B, G, W}, {6, B, R, W, G}, {7, W, G, B, R}, {8, G, W, R, B},
      {0, R, G, B, W},  // no Exif block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    JpegOptions options;
    options.orientation = c.orientation;
    const Bytes thumbnail = Shrunk(Jpeg(quarters, options), 64);
    ASSERT_FALSE(thumbnail.empty());
    EXPECT_LT(Find(thumbnail, {'E', 'x', 'i', 'f', 0, 0}), 0);
    const Pixels upright = DecodeJpeg(thumbnail);
    const bool across = c.orientation >= 5;
    ASSERT_EQ(upright.width, across ? 48u : 64u);
    ASSERT_EQ(upright.height, across ? 64u : 48u);
    const auto at = [&](uint32_t x, uint32_t y) { return &upright.data[(y * upright.width + x) * 3]; };
    const uint32_t right = upright.width - 8, bottom = upright.height - 8;
    const std::pair<const uint8_t*, int> corners[] = {
        {at(8, 8), c.topLeft}, {at(right, 8), c.topRight}, {at(8, bottom), c.bottomLeft}, {at(right, bottom), c.bottomRight}};
    for (const auto& [pixel, colour] : corners) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], colours[colour][i], 24) << "corner of colour " << colour;
    }
  }
}

// Exif blocks after the first scan, which libjpeg meets between scans, are
// passed over, not kept: the orientation is read before the first scan, and
// the bound on a picture's memory counts only the blocks before it. A
// picture taken on its side, with 128 MiB of them after its first scan, is
// shrunk upright, its child's peak rising by a small part of them; kept,
// they would raise it by all of them.
TEST_F(AlbumArt, ExifBlocksBetweenScansAreNotKept) {
  using namespace picturetest;
  const size_t segments = size_t{128} << 20;
  const ShrunkInChild shrunk = ShrinkInChild(
      [&] {
        JpegOptions onItsSide;
        onItsSide.progressive = true;
        onItsSide.orientation = 6;
        return WithApp1Segments(Jpeg(Photo(320, 240, 3, {200, 90, 40}), onItsSide), segments,
                                SegmentPlace::kAfterFirstScan);
      },
      64);
  ASSERT_FALSE(shrunk.thumbnail.empty());
  const Pixels upright = DecodeJpeg(shrunk.thumbnail);
  EXPECT_EQ(upright.width, 48u);
  EXPECT_EQ(upright.height, 64u);
  EXPECT_LT(shrunk.peakRiseKb, static_cast<long>(segments / 1024 / 8));
}

// Flat art exported as large as covers come compresses to a few hundred KB,
// and is as dear to decode as any picture of its size and coding: it is
// shrunk, as a photograph of that size is, however few its bytes. Each is
// of one colour, the fewest bytes an encoder writes for it.
TEST_F(AlbumArt, FlatArtOfFewBytesIsShrunk) {
  using namespace picturetest;
  const std::vector<int> orange = {230, 120, 20};
  const Pixels flat = Flat(5000, 5000, 3, orange);
  JpegOptions progressive;
  progressive.progressive = progressive.fullChroma = true;
  PngOptions deep, interlaced;
  deep.depth = 16;
  interlaced.interlaced = true;
  const struct {
    const char* name;
    Bytes picture;
  } cases[] = {
      {"progressive JPEG at full colour resolution", Jpeg(flat, progressive)},
      {"RGBA PNG", Png(Flat(5000, 5000, 4, orange))},
      {"16-bit PNG", Png(flat, deep)},
      {"interlaced RGBA PNG", Png(Flat(5000, 5000, 4, orange), interlaced)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes thumbnail = Shrunk(c.picture);
    ASSERT_FALSE(thumbnail.empty());
    const Pixels pixels = DecodeJpeg(thumbnail);
    EXPECT_EQ(pixels.width, 1024u);
    EXPECT_EQ(pixels.height, 1024u);
    const std::vector<double> colour = MeanColour(pixels);
    for (size_t i = 0; i < colour.size(); ++i) EXPECT_NEAR(colour[i], orange[i], 3) << "channel " << i;
  }
}

// The forms one picture takes as a PNG give one thumbnail: every pass of an
// interlaced picture puts its pixels where they belong, 16 bits come down
// to 8, and alpha is passed over. (The passes' sums may round a pixel the
// other way.)
TEST_F(AlbumArt, PngFormsOfOnePictureGiveOneThumbnail) {
  using namespace picturetest;
  const std::vector<int> teal = {30, 140, 150};
  const Pixels photo = Photo(1101, 601, 3, teal);
  const Pixels withAlpha = Photo(1101, 601, 4, teal);
  const Pixels grey = Photo(1101, 601, 1, {90});
  PngOptions interlaced, deep, deepInterlaced;
  interlaced.interlaced = deepInterlaced.interlaced = true;
  deep.depth = deepInterlaced.depth = 16;
  const Bytes colourThumbnail = Shrunk(Png(photo), 512);
  const Bytes greyThumbnail = Shrunk(Png(grey), 512);
  ASSERT_FALSE(colourThumbnail.empty());
  ASSERT_FALSE(greyThumbnail.empty());
  const struct {
    const char* name;
    Bytes picture;
    const Bytes* thumbnail;
  } cases[] = {
      {"interlaced", Png(photo, interlaced), &colourThumbnail},
      {"16-bit", Png(photo, deep), &colourThumbnail},
      {"16-bit interlaced", Png(photo, deepInterlaced), &colourThumbnail},
      {"with alpha, interlaced", Png(withAlpha, interlaced), &colourThumbnail},
      {"grey, 16-bit interlaced", Png(grey, deepInterlaced), &greyThumbnail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels thumbnail = DecodeJpeg(Shrunk(c.picture, 512));
    const Pixels expected = DecodeJpeg(*c.thumbnail);
    ASSERT_EQ(thumbnail.width, expected.width);
    ASSERT_EQ(thumbnail.height, expected.height);
    ASSERT_EQ(thumbnail.data.size(), expected.data.size());
    int most = 0;
    for (size_t i = 0; i < thumbnail.data.size(); ++i) most = std::max(most, std::abs(thumbnail.data[i] - expected.data[i]));
    EXPECT_LE(most, 2);
  }
}

TEST_F(AlbumArt, ThumbnailNoSmallerThanThePictureIsDropped) {
  ExpectedErrors expected("CreateThumbnail failed");
  // Noise saved at a low JPEG quality: over the threshold, yet smaller than
  // its thumbnail at quality 75.
  picturetest::JpegOptions lowQuality;
  lowQuality.quality = 30;
  const Bytes noisy = picturetest::Jpeg(picturetest::Photo(1024, 1024, 3, {128, 128, 128}, 127), lowQuality);
  ASSERT_GT(noisy.size(), 262144u);
  TempFolder dir;
  TraceCapture capture;
  bool ok = true;
  EXPECT_EQ(Read(WithPicture(dir, noisy), USAGE_ID3_PICTURE, &ok), Bytes());
  EXPECT_FALSE(ok);
  EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);
  EXPECT_EQ(capture.Count("Album art of <" + dir.File("art.mp3") + "> (a picture of " + std::to_string(noisy.size()) +
                          " bytes) is dropped"),
            1u);

  uint8_t* out = nullptr;
  uint32_t length = 1;
  EXPECT_FALSE(CreateThumbnail(noisy.data(), static_cast<uint32_t>(noisy.size()), 1024, &out, &length, 75));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(CreateThumbnail(noisy.data(), static_cast<uint32_t>(noisy.size()), 15, &out, &length, 75));
  EXPECT_FALSE(CreateThumbnail(nullptr, 10, 1024, &out, &length, 75));
  EXPECT_FALSE(CreateThumbnail(noisy.data(), 0, 1024, &out, &length, 75));
}

// Pictures of every other format the image library reads, whose readers
// are not safe on bytes from anywhere (the ICO on which its reader wrote
// past its buffer among them), are never decoded: not shrunk, and over the
// threshold dropped from their track.
TEST_F(AlbumArt, OnlyJpegAndPngAreDecoded) {
  ExpectedErrors expected("CreateThumbnail failed");
  TempFolder dir;
  for (const char* name : {"ico-heap-overflow.ico", "cover.bmp", "cover.dds", "cover.gif", "cover.hdr", "cover.ico",
                           "cover.jp2", "cover.pbm", "cover.pcx", "cover.pfm", "cover.pgm", "cover.pict", "cover.ppm",
                           "cover.psd", "cover.sgi", "cover.sun", "cover.tga", "cover.tiff", "cover.wbmp",
                           "cover.webp", "cover.xbm", "cover.xpm"}) {
    SCOPED_TRACE(name);
    Bytes picture = ReadFile(FixturePath(std::string("pictures/") + name));
    ASSERT_FALSE(picture.empty());
    TraceCapture capture;
    EXPECT_EQ(Shrunk(picture, 64), Bytes());
    EXPECT_EQ(capture.Count("is neither JPEG nor PNG and is not shrunk"), 1u);

    picture.resize(262145, 0);
    bool ok = true;
    EXPECT_EQ(Read(WithPicture(dir, picture), USAGE_ID3_PICTURE, &ok), Bytes());
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);
    EXPECT_EQ(capture.Count("Album art of <" + dir.File("art.mp3") + "> (a picture of 262145 bytes) is dropped"), 1u);
  }

  // Nor does the library tell any other format, so nothing that asks it
  // what a picture is can go on to its reader: only its JPEG plug-in, whose
  // writer makes the thumbnails, is on.
  for (const char* name : {"cover.bmp", "ico-heap-overflow.ico", "cover.pict"}) {
    Bytes picture = ReadFile(FixturePath(std::string("pictures/") + name));
    FIMEMORY* memory = FreeImage_OpenMemory(picture.data(), static_cast<DWORD>(picture.size()));
    EXPECT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), FIF_UNKNOWN) << name;
    FreeImage_CloseMemory(memory);
  }
  EXPECT_FALSE(FreeImage_IsPluginEnabled(FIF_PNG));
  EXPECT_TRUE(FreeImage_IsPluginEnabled(FIF_JPEG));
}

// Damaged and hostile JPEG and PNG pictures: what can be decoded is, and
// what would cost more work than its bytes allow is refused, before the
// cost where its headers tell it.
TEST_F(AlbumArt, DamagedAndHostileJpegAndPngPictures) {
  using namespace picturetest;
  ExpectedErrors expected({"JPEG picture cannot be decoded", "PNG picture cannot be decoded", "too large to shrink",
                           "asks too much work", "for its scans, more than"});
  const Pixels photo = Photo(300, 200, 3, {200, 90, 40});
  const Bytes jpeg = Jpeg(photo);
  const Bytes png = Png(photo);
  JpegOptions progressiveCmyk;
  progressiveCmyk.progressive = progressiveCmyk.cmyk = true;
  JpegOptions progressive;
  progressive.progressive = true;
  // Scans of DC coefficients only, the last repeated without data: each
  // costs the decoder a pass over every block of the picture it claims.
  JpegOptions dcScans;
  dcScans.cmyk = dcScans.fullChroma = true;
  dcScans.scans = {{{0, 1, 2, 3}, 0, 0, 0, 1}, {{0, 1, 2, 3}, 0, 0, 1, 0}};
  JpegOptions arithmeticDcScans = dcScans;
  arithmeticDcScans.arithmetic = true;
  const auto dcFlood = [&](const JpegOptions& options) {
    return RepeatLastScan(ClaimingSize(Jpeg(Flat(64, 64, 3, {128, 128, 128}), options), 3400, 3400), 370, false);
  };
  // A column one block wide, its DC scan refined again and again, or a
  // component's scan repeated, each a pass over 8187 rows; and blocks
  // whose every coefficient an arithmetic-coded scan refines, which its
  // decoder goes through from a few bytes.
  JpegOptions column;
  column.scans = {{{0}, 0, 0, 0, 1}, {{0}, 0, 0, 1, 0}};
  JpegOptions columns;
  columns.fullChroma = true;
  columns.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
  JpegOptions refined;
  refined.arithmetic = true;
  refined.scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 1}, {{0}, 1, 63, 1, 0}};
  PngOptions deep;
  deep.depth = 16;
  PngOptions deepInterlaced = deep;
  deepInterlaced.interlaced = true;
  Bytes damagedPng = png;
  damagedPng[static_cast<size_t>(Find(png, {'I', 'D', 'A', 'T'})) + 40] ^= 0x55;
  const struct {
    const char* name;
    Bytes picture;
    bool shrunk;
    const char* log;
  } cases[] = {
      {"JPEG cut short", Slice(jpeg, 0, jpeg.size() / 2), true, "JPEG picture: Premature end of JPEG file"},
      // 382.4 MiB of coefficients: 1 MiB of Exif blocks before the first
      // scan passes the bound only once they are counted beside the bytes
      // that hold them.
      {"progressive CMYK JPEG whose coefficients and Exif blocks need 383 MB",
       WithApp1Segments(ClaimingSize(Jpeg(photo, progressiveCmyk), 7080, 7080), size_t{1} << 20,
                        SegmentPlace::kBeforeScans),
       false, "JPEG picture of 7080 x 7080 pixels needs 383 MB for its scans, more than "},
      {"JPEG claiming 20000 x 20000 pixels", ClaimingSize(jpeg, 20000, 20000), false,
       "Picture of 20000 x 20000 pixels is too large to shrink"},
      {"progressive CMYK JPEG whose coefficients need 488 MB", ClaimingSize(Jpeg(photo, progressiveCmyk), 8000, 8000),
       false, "JPEG picture of 8000 x 8000 pixels needs 488 MB for its scans, more than "},
      {"progressive JPEG repeating a refinement scan over its whole picture",
       RepeatLastScan(Jpeg(Flat(2048, 2048, 1, {128}), progressive), 400), false,
       "JPEG picture of 2048 x 2048 pixels asks too much work of its"},
      {"arithmetic-coded CMYK JPEG of 371 DC scans claiming 3400 x 3400", dcFlood(arithmeticDcScans), false,
       "JPEG picture of 3400 x 3400 pixels asks too much work of its"},
      {"Huffman-coded CMYK JPEG of 371 DC scans claiming 3400 x 3400", dcFlood(dcScans), false,
       "JPEG picture of 3400 x 3400 pixels asks too much work of its"},
      {"grey JPEG a block wide of 15,000 DC scans",
       RepeatLastScan(JpegOfBlocks(8, 65496, 1, Blocks::kFlat, column), 14998, false), false,
       "JPEG picture of 8 x 65496 pixels asks too much work of its"},
      {"JPEG a block wide of 15,000 sequential scans of one component",
       RepeatLastScan(JpegOfBlocks(8, 65496, 3, Blocks::kFlat, columns), 14997, false), false,
       "JPEG picture of 8 x 65496 pixels asks too much work of its"},
      {"arithmetic-coded JPEG refining every coefficient of its blocks again and again",
       RepeatLastScan(JpegOfBlocks(1024, 1024, 1, Blocks::kEveryCoefficient, refined), 200, false), false,
       "JPEG picture of 1024 x 1024 pixels asks too much work of its"},
      {"PNG cut short", Slice(png, 0, png.size() / 2), false, "PNG picture cannot be decoded: the picture ends early"},
      {"PNG with damaged image data", damagedPng, false, "PNG picture cannot be decoded: IDAT: "},
      {"PNG claiming 70000 x 16 pixels", ClaimingSize(png, 70000, 16), false,
       "Picture of 70000 x 16 pixels is too large to shrink"},
      {"PNG claiming 10000 x 10000 pixels", ClaimingSize(png, 10000, 10000), false,
       "Picture of 10000 x 10000 pixels is too large to shrink"},
      {"interlaced 16-bit RGBA PNG claiming 8192 x 8192 pixels",
       ClaimingSize(Png(Photo(64, 64, 4, {90, 90, 90}), deepInterlaced), 8192, 8192), false,
       "PNG picture of 8192 x 8192 pixels asks too much work of its"},
      // Rows Paeth's predictor undoes to noise cost 40 steps a pixel of
      // this kind, for a thousandfold deflate.
      {"16-bit RGBA PNG claiming 8192 x 8192 pixels",
       ClaimingSize(Png(Photo(64, 64, 4, {90, 90, 90}), deep), 8192, 8192), false,
       "PNG picture of 8192 x 8192 pixels asks too much work of its"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    EXPECT_EQ(Shrunk(c.picture).empty(), !c.shrunk);
    EXPECT_EQ(capture.Count(c.log), 1u);
  }
}
