#include <FreeImage.h>

#include <gtest/gtest.h>

#include "app/media/VorbisCommentPicture.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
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

  // An image encoded by the image library: a gradient, or noise.
  static Bytes Image(int width, int height, FREE_IMAGE_FORMAT format, int flags, bool noise = false) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    uint32_t state = 1;
    for (int y = 0; y < height; ++y) {
      BYTE* line = FreeImage_GetScanLine(bitmap, y);
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          state = state * 1103515245 + 12345;
          line[3 * x + c] = noise ? static_cast<BYTE>(state >> 24) : static_cast<BYTE>((x + y * c) & 0xFF);
        }
      }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, bitmap, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
  }

  static void Dimensions(const Bytes& image, int* width, int* height) {
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(memory, 0), memory, 0);
    *width = bitmap ? static_cast<int>(FreeImage_GetWidth(bitmap)) : 0;
    *height = bitmap ? static_cast<int>(FreeImage_GetHeight(bitmap)) : 0;
    if (bitmap) FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(memory);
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
    EXPECT_EQ(DecodeVorbisCommentPicture(c.block, c.value, art), c.ok) << c.value;
    EXPECT_EQ(art.data ? Bytes(art.data.get(), art.data.get() + art.length) : Bytes(), c.art) << c.value;
    if (c.log) {
      EXPECT_EQ(decodeCapture.Count(c.log), 1u) << c.value;
    }
  }
}

TEST_F(AlbumArt, LargePicturesAreShrunk) {
  ExpectedErrors expected("CreateThumbnail failed");
  TempFolder dir;
  const Bytes atThreshold(262144, 0x33);
  bool ok = false;
  EXPECT_EQ(Read(WithPicture(dir, atThreshold), USAGE_ID3_PICTURE, &ok), atThreshold);
  EXPECT_TRUE(ok);

  {
    TraceCapture capture;
    const Bytes notAnImage(262145, 0x33);
    EXPECT_EQ(Read(WithPicture(dir, notAnImage), USAGE_ID3_PICTURE, &ok), Bytes());
    EXPECT_FALSE(ok);
    EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);
  }

  // A bitmap padded to one byte over the threshold, and a large one.
  Bytes justOver = Image(256, 340, FIF_BMP, 0);
  ASSERT_LT(justOver.size(), 262145u);
  justOver.resize(262145, 0);
  const Bytes large = Image(2048, 1024, FIF_BMP, 0);
  const struct {
    const Bytes* picture;
    int width, height;
  } cases[] = {{&justOver, 256, 340}, {&large, 1024, 512}};
  for (const auto& c : cases) {
    const Bytes art = Read(WithPicture(dir, *c.picture), USAGE_ID3_PICTURE, &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(art.size(), 2u);
    EXPECT_EQ(art[0], 0xFF);  // a JPEG
    EXPECT_EQ(art[1], 0xD8);
    EXPECT_LT(art.size(), c.picture->size());
    int width = 0, height = 0;
    Dimensions(art, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(FirstQuantiser(art), 8);  // quality 75
  }
}

TEST_F(AlbumArt, ThumbnailNoSmallerThanThePictureIsDropped) {
  ExpectedErrors expected("CreateThumbnail failed");
  // Noise saved at a low JPEG quality: over the threshold, yet smaller than
  // its thumbnail at quality 75.
  const Bytes noisy = Image(1024, 1024, FIF_JPEG, 30, true);
  ASSERT_GT(noisy.size(), 262144u);
  TempFolder dir;
  TraceCapture capture;
  bool ok = true;
  EXPECT_EQ(Read(WithPicture(dir, noisy), USAGE_ID3_PICTURE, &ok), Bytes());
  EXPECT_FALSE(ok);
  EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);

  uint8_t* out = nullptr;
  uint32_t length = 1;
  EXPECT_FALSE(CreateThumbnail(noisy.data(), static_cast<uint32_t>(noisy.size()), 1024, &out, &length, 75));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(CreateThumbnail(noisy.data(), static_cast<uint32_t>(noisy.size()), 15, &out, &length, 75));
  EXPECT_FALSE(CreateThumbnail(nullptr, 10, 1024, &out, &length, 75));
  EXPECT_FALSE(CreateThumbnail(noisy.data(), 0, 1024, &out, &length, 75));
}

TEST_F(AlbumArt, PictureClaimingTooManyPixelsIsRefusedBeforeDecoding) {
  ExpectedErrors refused({"is too large to shrink", "CreateThumbnail failed"});
  // A bitmap header for 20,000 x 20,000 pixels (1.2 GB decoded) followed by
  // a few rows only, padded past the shrink threshold.
  Bytes bmp = {'B', 'M'};
  auto put = [&bmp](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(0, 4), put(0, 4), put(54, 4);                               // file header
  put(40, 4), put(20000, 4), put(20000, 4), put(1, 2), put(24, 2);  // info header
  put(0, 4), put(0, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  bmp.resize(262145, 0x44);

  TraceCapture capture;
  uint8_t* out = nullptr;
  uint32_t length = 1;
  EXPECT_FALSE(CreateThumbnail(bmp.data(), static_cast<uint32_t>(bmp.size()), 1024, &out, &length, 75));
  EXPECT_EQ(capture.Count("Picture of 20000 x 20000 pixels is too large to shrink"), 1u);

  TempFolder dir;
  bool ok = true;
  EXPECT_EQ(Read(WithPicture(dir, bmp), USAGE_ID3_PICTURE, &ok), Bytes());
  EXPECT_FALSE(ok);
  EXPECT_EQ(capture.Count("CreateThumbnail failed -- no album art will be used."), 1u);
}
