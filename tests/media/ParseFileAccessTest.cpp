#include <FLAC/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "app/media/mp4/Mp4File.h"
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

// A track and the file a tagger writes in its place.
struct FileVersions {
  Bytes old;
  Bytes replacement;
};

// FLAC files of the same size. The new file's picture is shorter and
// further on, and its audio differs in its last byte: its bytes read at the
// places found in the old file are neither file's picture, and its audio
// hashed from there is neither file's identity.
FileVersions FlacVersions() {
  FileVersions versions{FlacWithPicture("", "old picture"), FlacWithPicture("new", "picture!")};
  versions.replacement.back() ^= 0xFF;
  return versions;
}

// An MP4 file with a cover, and the same file with another cover and other
// audio of the same sizes: the old file's cover hash would go with the new
// file's content hash, or the other way round.
FileVersions Mp4Versions() {
  FileVersions versions{ReadFile(FixturePath("aac-m4a.m4a")), {}};
  versions.replacement = versions.old;
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(versions.old.data(), versions.old.size());
  uint64_t coverStart = 0, coverSize = 0, mdatStart = 0, mdatEnd = 0;
  if (mp4 && mp4->GetMetadataCoverArtRange(0, coverStart, coverSize) && coverSize > 0 &&
      mp4->GetMdatPosition(mdatStart, mdatEnd) && mdatEnd <= versions.old.size()) {
    versions.replacement[coverStart + coverSize - 1] ^= 0xFF;
    versions.replacement[mdatEnd - 1] ^= 0xFF;
  }
  return versions;
}

// An Ogg file, and the file a tagger writes when it adds a picture comment:
// its audio begins later, so the old file's range holds the new file's
// headers.
FileVersions OggVersions() { return {ReadFile(FixturePath("tone.ogg")), ReadFile(FixturePath("tone-picture.ogg"))}; }

// A track at `path` and its replacement beside it, which is renamed over it
// (as a tagger writes its changes) just before the port layer's `at`-th
// resolution of a path.
class ReplacedTrack {
 public:
  ReplacedTrack(const TempFolder& dir, const std::string& extension, const FileVersions& versions, int at)
      : path(dir.File("track" + extension)), _replacement(dir.File("new" + extension)) {
    mediatest::WriteFile(path, versions.old);
    mediatest::WriteFile(_replacement, versions.replacement);
    CountingFileHook& hook = CountingFileHook::Installed();
    hook.Reset();
    hook.beforeResolve = [this, at](int resolution) {
      if (resolution == at) _replaced = rename(_replacement.c_str(), path.c_str()) == 0;
    };
  }
  ~ReplacedTrack() { CountingFileHook::Installed().Reset(); }
  ReplacedTrack(const ReplacedTrack&) = delete;
  ReplacedTrack& operator=(const ReplacedTrack&) = delete;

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

// What a parse takes from the file's places and bytes.
std::string RecordOf(const Parsed& parsed) {
  const XMusic& m = parsed.music();
  return std::to_string(parsed.result) + " " + std::to_string(parsed.reason) + " " + std::to_string(m.channels) +
         "ch " + std::to_string(m.sampleRate) + "Hz " + std::to_string(m.duration) + "ms, art " +
         std::to_string(parsed.file.usage) + ":" + std::to_string(m.albumArtStart) + "+" +
         std::to_string(m.albumArtSize) + ", audio " + std::to_string(m.start) + "+" + std::to_string(m.length) + " " +
         m.md5Hash + ", more " + m.additionalMetadataJson;
}

}  // namespace

// Every file a parse opens is closed exactly once, and an MP3 file is
// opened once for its whole parse. The content hash is the last read of the
// file: when the open it reads through fails, the parse fails with a reason
// that has the file looked at again instead of leaving it without an
// identity.
TEST(ParseFileAccess, HashThatCannotBeComputedFailsTheParse) {
  ExpectedErrors expected({"for its content hash", "No content hash for file: ", "Unable to open file ",
                           "Unable to open file: ", "opening file <"});
  const struct {
    const char* fixture;
    bool openedOnce;
    const char* failure;
  } cases[] = {
      {"id3v23.mp3", true, "Unable to open file "},
      {"aac-m4a.m4a", false, "opening file <"},
      {"tone-nomd5.flac", false, "No content hash for file: "},
      {"tone-picture.ogg", false, "Unable to open file: "},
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

// A track replaced at any open of its parse gives the record of one file or
// the other, never the old file's fields with the new file's bytes read
// where they lay in the old one.
TEST(ParseFileAccess, ParseOfAReplacedFileTakesOneFile) {
  const struct {
    const char* extension;
    FileVersions versions;
  } cases[] = {
      {".flac", FlacVersions()},
      {".m4a", Mp4Versions()},
      {".ogg", OggVersions()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    TempFolder dir;
    const std::string oldPath = dir.File(std::string("old") + c.extension);
    const std::string newPath = dir.File(std::string("replacement") + c.extension);
    mediatest::WriteFile(oldPath, c.versions.old);
    mediatest::WriteFile(newPath, c.versions.replacement);
    const std::string oldRecord = RecordOf(ParsePath(oldPath));
    const std::string newRecord = RecordOf(ParsePath(newPath));
    ASSERT_NE(oldRecord, newRecord);
    const int opens = Resolutions([&] { ParsePath(oldPath); });
    for (int at = 1; at <= opens; ++at) {
      SCOPED_TRACE("replaced at resolution " + std::to_string(at) + " of " + std::to_string(opens));
      TempFolder each;
      ReplacedTrack file(each, c.extension, c.versions, at);
      const std::string record = RecordOf(ParsePath(file.path));
      EXPECT_TRUE(file.Replaced());
      EXPECT_TRUE(record == oldRecord || record == newRecord)
          << record << "\n old: " << oldRecord << "\n new: " << newRecord;
    }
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
  const FileVersions versions = FlacVersions();
  TempFolder dir;
  const std::string oldPath = dir.File("old.flac");
  mediatest::WriteFile(oldPath, versions.old);
  ASSERT_EQ(art(oldPath), "old picture");
  const int opens = Resolutions([&] { art(oldPath); });
  for (int at = 1; at <= opens; ++at) {
    SCOPED_TRACE("replaced at resolution " + std::to_string(at) + " of " + std::to_string(opens));
    TempFolder each;
    ReplacedTrack file(each, ".flac", versions, at);
    const std::string picture = art(file.path);
    EXPECT_TRUE(file.Replaced());
    EXPECT_TRUE(picture == "old picture" || picture == "picture!") << picture;
  }
}
