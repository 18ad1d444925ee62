#include <FLAC/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/CountingFileHook.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

// A FLAC file of a tone, without a signature, with a picture block after its
// stream information.
Bytes FlacWithPicture(const std::string& description, const std::string& image) {
  using id3test::Be32;
  using id3test::Text;
  const Bytes flac = ReadFile(FixturePath("tone-nomd5.flac"));
  const size_t afterStreamInfo = 4 + 4 + 34;
  const Bytes picture =
      Cat({Be32(3), Be32(9), Text("image/png"), Be32(static_cast<uint32_t>(description.size())), Text(description),
           Be32(1), Be32(1), Be32(24), Be32(0), Be32(static_cast<uint32_t>(image.size())), Text(image)});
  const Bytes header = {FLAC__METADATA_TYPE_PICTURE, 0, 0, static_cast<uint8_t>(picture.size())};
  return Cat(
      {Slice(flac, 0, afterStreamInfo), header, picture, Slice(flac, afterStreamInfo, flac.size() - afterStreamInfo)});
}

// A FLAC file at `path` and another of the same size beside it, which is
// renamed over it (as a tagger writes its changes) just before the port
// layer's `at`-th resolution of a path. The new file's picture is shorter
// and further on, and its audio differs in its last byte: its bytes read at
// the places found in the old file are neither file's picture, and its
// audio hashed from there is neither file's identity.
class ReplacedFlac {
 public:
  static Bytes Old() { return FlacWithPicture("", "old picture"); }
  static Bytes New() {
    Bytes bytes = FlacWithPicture("new", "picture!");
    bytes.back() ^= 0xFF;
    return bytes;
  }

  ReplacedFlac(const TempFolder& dir, int at) : path(dir.File("track.flac")), _replacement(dir.File("new.flac")) {
    mediatest::WriteFile(path, Old());
    mediatest::WriteFile(_replacement, New());
    CountingFileHook& hook = CountingFileHook::Installed();
    hook.Reset();
    hook.beforeResolve = [this, at](int resolution) {
      if (resolution == at) _replaced = rename(_replacement.c_str(), path.c_str()) == 0;
    };
  }
  ~ReplacedFlac() { CountingFileHook::Installed().Reset(); }
  ReplacedFlac(const ReplacedFlac&) = delete;
  ReplacedFlac& operator=(const ReplacedFlac&) = delete;

  bool Replaced() const { return _replaced; }

  const std::string path;

 private:
  const std::string _replacement;
  bool _replaced = false;
};

// How many paths the port layer resolves while `run` runs.
template <typename Run>
int Resolutions(const Run& run) {
  CountingFileHook& hook = CountingFileHook::Installed();
  hook.Reset();
  run();
  return hook.resolves;
}

// What a FLAC parse takes from the file.
std::string RecordOf(const Parsed& parsed) {
  const XMusic& m = parsed.music();
  return std::to_string(parsed.result) + " " + std::to_string(parsed.reason) + " " + std::to_string(m.channels) +
         "ch " + std::to_string(m.sampleRate) + "Hz " + std::to_string(m.duration) + "ms, art " +
         std::to_string(parsed.file.usage) + ":" + std::to_string(m.albumArtStart) + "+" +
         std::to_string(m.albumArtSize) + ", audio " + std::to_string(m.start) + "+" + std::to_string(m.length) + " " +
         m.md5Hash;
}

}  // namespace

// Every file a parse opens is closed exactly once, and an MP3 file is
// opened once for its whole parse. The content hash is the last read of the
// file: when the open it reads through fails, the parse fails with a reason
// that has the file looked at again instead of leaving it without an
// identity.
TEST(ParseFileAccess, HashThatCannotBeComputedFailsTheParse) {
  ExpectedErrors expected({"for its content hash", "No content hash for file: ", "Unable to open file "});
  const struct {
    const char* fixture;
    bool openedOnce;
    const char* failure;
  } cases[] = {
      {"id3v23.mp3", true, "Unable to open file "},
      {"aac-m4a.m4a", false, "No content hash for file: "},
      {"tone-nomd5.flac", false, "No content hash for file: "},
      {"tone-picture.ogg", false, "No content hash for file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    CountingFileHook& hook = CountingFileHook::Installed();
    hook.Reset();
    const Parsed clean = ParseFixture(c.fixture);
    ASSERT_TRUE(clean.result);
    ASSERT_FALSE(clean.music().md5Hash.empty());
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());
    if (c.openedOnce) {
      EXPECT_EQ(hook.resolves.load(), 1);
    }

    const int lastOpen = hook.resolves;
    hook.Reset();
    hook.failAt = lastOpen;
    TraceCapture capture;
    const Parsed failed = ParseFixture(c.fixture);
    hook.failAt = -1;
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.reason, ERROR_REASON_OPEN_FAILED);
    EXPECT_TRUE(failed.music().parsed);
    EXPECT_EQ(capture.Count(c.failure), 1u);
  }
}

// A FLAC file replaced at any open of its parse gives the record of one file
// or the other, never the old file's fields with the new file's audio.
TEST(ParseFileAccess, FlacParseOfAReplacedFileTakesOneFile) {
  TempFolder dir;
  const std::string oldPath = dir.File("old.flac"), newPath = dir.File("replacement.flac");
  mediatest::WriteFile(oldPath, ReplacedFlac::Old());
  mediatest::WriteFile(newPath, ReplacedFlac::New());
  const std::string oldRecord = RecordOf(ParsePath(oldPath));
  const std::string newRecord = RecordOf(ParsePath(newPath));
  ASSERT_NE(oldRecord, newRecord);
  const int opens = Resolutions([&] { ParsePath(oldPath); });
  for (int at = 1; at <= opens; ++at) {
    SCOPED_TRACE("replaced at resolution " + std::to_string(at) + " of " + std::to_string(opens));
    TempFolder each;
    ReplacedFlac file(each, at);
    const std::string record = RecordOf(ParsePath(file.path));
    EXPECT_TRUE(file.Replaced());
    EXPECT_TRUE(record == oldRecord || record == newRecord)
        << record << "\n old: " << oldRecord << "\n new: " << newRecord;
  }
}

// A FLAC file replaced at any open of the read of its art gives one file's
// picture, never the new file's bytes where the old one's picture lay.
TEST(ParseFileAccess, FlacArtOfAReplacedFileIsOneFilesPicture) {
  const auto art = [](const std::string& path) {
    QelFilePath filePath(path.c_str());
    ParsedAlbumArt albumArt;
    MediaFileParser::ReadAlbumArt(filePath, USAGE_FLAC_PICTURE, albumArt);
    return albumArt.data ? std::string(albumArt.data.get(), albumArt.data.get() + albumArt.length) : std::string();
  };
  TempFolder dir;
  const std::string oldPath = dir.File("old.flac");
  mediatest::WriteFile(oldPath, ReplacedFlac::Old());
  ASSERT_EQ(art(oldPath), "old picture");
  const int opens = Resolutions([&] { art(oldPath); });
  for (int at = 1; at <= opens; ++at) {
    SCOPED_TRACE("replaced at resolution " + std::to_string(at) + " of " + std::to_string(opens));
    TempFolder each;
    ReplacedFlac file(each, at);
    const std::string picture = art(file.path);
    EXPECT_TRUE(file.Replaced());
    EXPECT_TRUE(picture == "old picture" || picture == "picture!") << picture;
  }
}
