/*
 * Tests how `FileTypeUtils` maps names, types and file content. Extensions map to file types under
 * both the music and any-media classes, and `TraceCapture` counts any assertion traces raised
 * along the way. Types map to MIME types and extensions. `ProbeFileType` recognises MP4 and FLAC
 * headers, updating the type it is given only when it recognises the content.
 */
#include "app/media/FileTypeUtils.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

XFileType ByExtension(const char* path, FileTypeUtils::MediaClass mediaClass = FileTypeUtils::MEDIA_CLASS_MUSIC) {
  // Lets each case try more than one media class.
  return FileTypeUtils::GetSupportedMediaTypeFromExtension(QelFilePath(path), mediaClass);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(FileTypeUtils, TypeFromExtension) {
  const struct {
    const char* path;
    XFileType type;
  } cases[] = {
      {"/music/Track.MP3", FILETYPE_MP3},       {"a.tar.flac", FILETYPE_FLAC},
      {"song.m4a", FILETYPE_M4A},               {"book.M4B", FILETYPE_M4B},
      {"drm.m4p", FILETYPE_M4P},                {"raw.aac", FILETYPE_M4A},
      {"x.alac", FILETYPE_ALAC},                {"w.wma", FILETYPE_WMA},
      {"w.WAV", FILETYPE_WAV},                  {"v.ogg", FILETYPE_OGGVORBIS},
      {"v.oga", FILETYPE_OGGVORBIS},            {"noextension", FILETYPE_UNKNOWN},
      {"/music/v1.2/track", FILETYPE_UNKNOWN},  {"song.mp3x", FILETYPE_UNKNOWN},
      {"song.abcdefghijk", FILETYPE_UNKNOWN},   {"", FILETYPE_UNKNOWN},
      {"song.txt", FILETYPE_UNKNOWN},           {"/music/album.mp3/track", FILETYPE_UNKNOWN},
  };
  TraceCapture capture;
  for (const auto& c : cases) {
    EXPECT_EQ(ByExtension(c.path), c.type) << c.path;
    // The any-media class must give the same types as the music class.
    EXPECT_EQ(ByExtension(c.path, FileTypeUtils::MEDIA_CLASS_ANY), c.type) << c.path;
  }
  // None of these names, including the empty one, may raise an assertion trace.
  EXPECT_EQ(capture.Count("Assertion failure"), 0u);
  // An out-of-range media class gives unknown even for a known extension.
  EXPECT_EQ(ByExtension("song.mp3", static_cast<FileTypeUtils::MediaClass>(7)), FILETYPE_UNKNOWN);
  // Invalid UTF-8 is expected to produce these two error traces while still returning unknown.
  ExpectedErrors badUtf8({"Invalid UTF-8 string", "Assertion failure <(look_ahead_len > 0)"});
  EXPECT_EQ(FileTypeUtils::GetSupportedMediaTypeFromExtension(QelFilePath("\xff\xfe.mp3"),
                                                             FileTypeUtils::MEDIA_CLASS_MUSIC),
            FILETYPE_UNKNOWN);
}

TEST(FileTypeUtils, NameEndingInADotIsReported) {
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <i>");
  EXPECT_EQ(ByExtension("song."), FILETYPE_UNKNOWN);
  // A trailing dot yields unknown and exactly one assertion trace.
  EXPECT_EQ(capture.Count("Assertion failure <i>"), 1u);
}

TEST(FileTypeUtils, MimeTypeAndExtensionOfAType) {
  EXPECT_STREQ(FileTypeUtils::GetMimeType(FILETYPE_M4A), "audio/mp4a-latm");
  EXPECT_STREQ(FileTypeUtils::GetExtension(FILETYPE_M4A), "m4a");
  // The ALAC type reports this MIME type.
  EXPECT_STREQ(FileTypeUtils::GetMimeType(FILETYPE_ALAC), "audio/mpeg");
  EXPECT_STREQ(FileTypeUtils::GetExtension(FILETYPE_OGGVORBIS), "ogg");
  EXPECT_EQ(FileTypeUtils::GetMimeType(FILETYPE_FOLDER), nullptr);
  EXPECT_EQ(FileTypeUtils::GetExtension(FILETYPE_INVALID), nullptr);
}

TEST(FileTypeUtils, ContentProbe) {
  std::vector<uint8_t> m4bWithMp42 = Bytes(std::string("\0\0\0\x20" "ftypM4B \0\0\0\0M4B mp42isom", 28));
  std::vector<uint8_t> mp4Late(189, 'x');
  memcpy(mp4Late.data() + 4, "ftyp", 4);
  memcpy(mp4Late.data() + 186, "mp4", 3);
  // The same content one byte longer, with `mp4` moved two bytes later so that it ends at byte 190
  // instead of 188.
  std::vector<uint8_t> mp4TooLate = mp4Late;
  mp4TooLate.push_back('!');
  memcpy(mp4TooLate.data() + 186, "xxmp4", 5);  // "mp4" starts at byte 188: not looked at
  const struct {
    const char* name;
    std::vector<uint8_t> content;
    bool recognised;
    // The probe changes the type only when it recognises the content; the empty case expects
    // unknown.
    XFileType type;  // after the probe, starting from FILETYPE_MP3
  } cases[] = {
      {"m4a.mp3", Bytes(std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16)), true, FILETYPE_M4A},
      {"m4b.m4b", m4bWithMp42, true, FILETYPE_M4A},
      {"isom.m4a", Bytes(std::string("\0\0\0\x10" "ftypisom", 12)), true, FILETYPE_M4A},
      {"qt.mov", Bytes(std::string("\0\0\0\x10" "ftypqt  \0\0\0\0", 16)), false, FILETYPE_MP3},
      {"late.m4a", mp4Late, true, FILETYPE_M4A},
      {"toolate.m4a", mp4TooLate, false, FILETYPE_MP3},
      {"flac.mp3", Bytes("fLaC\0\0\0\x22"), true, FILETYPE_FLAC},
      {"short.flac", Bytes("fLa"), false, FILETYPE_MP3},
      {"mp3.flac", {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0}, false, FILETYPE_MP3},
      {"ogg.ogg", Bytes("OggS\0\x02"), false, FILETYPE_MP3},
      {"empty.m4a", {}, false, FILETYPE_UNKNOWN},
  };
  for (const auto& c : cases) {
    XFileType type = FILETYPE_MP3;
    EXPECT_EQ(FileTypeUtils::ProbeFileType(c.content.data(), c.content.size(), type), c.recognised) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  const std::vector<uint8_t> fixture = mediatest::ReadFile(mediatest::FixturePath("alac-mono16.m4a"));
  XFileType type = FILETYPE_INVALID;
  // A real fixture file must be recognised as M4A.
  EXPECT_TRUE(FileTypeUtils::ProbeFileType(fixture.data(), fixture.size(), type));
  EXPECT_EQ(type, FILETYPE_M4A);
}
