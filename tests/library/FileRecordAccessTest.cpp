/*
 * Tests how LocalFileDatabase reads and updates rows of the XFILES table: lookup by content hash,
 * listing the unparsed files of one revision, resolving a file's path on disk, and writing a parse
 * outcome back. The fixture opens the database and registers a "music" folder as a root. Each test
 * seeds rows with AddTrack or raw SQL, calls the database object, then checks the returned values
 * or reads the rows back over the fixture's own connection. The table-driven tests empty XFILES
 * before every case, so max(Id) names the row just added.
 */
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const int kPriority = 100;

class FileRecordAccessTest : public LibraryFixture {
 protected:
  // The database is opened before the root row is inserted so that the ROOTS table exists. The
  // tests refer to this root as RootId 1.
  FileRecordAccessTest() {
    Open();
    _root = _folder.File("music");
    mkdir(_root.c_str(), 0700);
    Exec("insert into ROOTS (Directory, RootType, Deleted) values ('" + _root + "', 1, 0)");
  }

  void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
  static bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }

  std::string _root;
};

TEST_F(FileRecordAccessTest, ReadByContentHash) {
  ExpectedErrors expected("Assertion failure <!file.isFolder>");
  AddTrack(Track("gone").Deleted());
  int64_t live = AddTrack(Track("song"));
  AddTrack(Track("", -1));  // not parsed yet: no hash
  AddTrack(Track("folder-hash").Folder());

  XFile file;
  ASSERT_TRUE(Db().ReadXFileByMD5("song", file));
  EXPECT_EQ(file.id, static_cast<uint32_t>(live));
  EXPECT_EQ(file.Music().md5Hash, "song");
  EXPECT_FALSE(Db().ReadXFileByMD5("gone", file)) << "a deleted row is no longer found";
  // The unparsed row above has an empty hash, so this also shows that an empty hash does not match
  // it.
  EXPECT_FALSE(Db().ReadXFileByMD5("", file)) << "an empty hash names no file";

  // A folder row with a matching hash is still returned, but the lookup traces one assertion
  // failure, which the ExpectedErrors above allows.
  TraceCapture capture;
  EXPECT_TRUE(Db().ReadXFileByMD5("folder-hash", file));
  EXPECT_EQ(capture.Count("Assertion failure <!file.isFolder>"), 1u);
}

TEST_F(FileRecordAccessTest, UnparsedFilesOfOneRevisionInIdOrder) {
  int64_t first = AddTrack(Track("", -1, 3).At(0, "/a"));
  AddTrack(Track("parsed", 0, 3));
  AddTrack(Track("", -1, 3).Deleted().At(0, "/b"));
  AddTrack(Track("", -1, 4).At(0, "/c"));
  int64_t second = AddTrack(Track("", -1, 3).Unselected().At(0, "/d"));

  std::vector<XFile> files;
  // Only /a and /d qualify. "parsed" has a hash, /b is deleted and /c belongs to revision 4. The
  // unselected /d is still listed, after /a because its Id is larger.
  Db().GetUnparsedXFilesForRevision(3, files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].id, static_cast<uint32_t>(first));
  EXPECT_EQ(files[1].id, static_cast<uint32_t>(second));
  EXPECT_FALSE(files[0].Music().parsed);
}

TEST_F(FileRecordAccessTest, PathsOfFilesOnDisk) {
  WriteFile(_root + "/here.mp3", "audio");
  WriteFile(_folder.File("absolute.mp3"), "audio");
  Exec("insert into ROOTS (Directory, RootType, Deleted) values ('/removed/root', 1, 1)");
  // The row just inserted has the largest Id, so this is the removed root's Id.
  int removedRoot = static_cast<int>(QueryInt("select max(Id) from ROOTS"));

  struct Case {
    const char* name;
    Track track;
    bool found;
    std::string path;
    const char* log;
  } cases[] = {
      {"file below a root", Track("a").At(1, "here.mp3"), true, _root + "/here.mp3", nullptr},
      {"absolute path of root 0", Track("b").At(0, _folder.File("absolute.mp3")), true,
       _folder.File("absolute.mp3"), nullptr},
      {"missing from disk", Track("c").At(1, "gone.mp3"), false, _root + "/gone.mp3",
       "failed to stat file"},
      {"deleted after upload, not looked for", Track("d", 2).Deleted().MarkedDeleteAfterUpload().At(1, "gone.mp3"), true,
       _root + "/gone.mp3", nullptr},
      {"deleted from disk", Track("e").Deleted().At(1, "here.mp3"), false, "",
       "failed to retrieve XFILE"},
      {"folder", Track("f").Folder().At(1, "sub"), false, "", "failed to retrieve XFILE"},
      {"root removed", Track("g").At(removedRoot, "here.mp3"), false, "",
       "failed to retrieve root directory for rootId="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from XFILES");
    int64_t id = AddTrack(c.track);
    TraceCapture capture;
    // The path starts out non-empty so each case shows whether the call fills or clears it. A file
    // missing from disk still gets its full path although the call fails, while rows that cannot
    // be resolved leave it empty.
    QelFilePath path("previous");
    XFileType type = FILETYPE_INVALID;
    EXPECT_EQ(Db().GetFilePathById(static_cast<uint32_t>(id), path, &type), c.found);
    EXPECT_EQ(path.GetBytes(), c.path);
    if (c.found) {
      EXPECT_EQ(type, FILETYPE_MP3);
    }
    if (c.log != nullptr) {
      EXPECT_EQ(capture.Count(c.log), 1u);
    }
  }
}

TEST_F(FileRecordAccessTest, UpdateWritesTheParseOutcome) {
  _config.SetOverrideConfigBool("EnableDeleteAfterUpload", false, true, kPriority);
  // One case reuses this hash, finds the downloaded song and is expected to get status 24.
  Db().AddDownloadedSong("from-the-service", "Artist - Song", XFILE_DOWNLOADED);
  WriteFile(_root + "/big.flac", "audio");

  struct Case {
    const char* name;
    std::string hash;
    bool music;
    bool parsed;
    XFileErrorReason reason;
    int status;  // stored MusicUploadStatus afterwards
  } cases[] = {
      {"parsed", "ok", true, true, ERROR_REASON_NONE, 0},
      {"not parsed", "", true, false, ERROR_REASON_NONE, -1},
      {"came from the service", "from-the-service", true, true, ERROR_REASON_NONE, 24},
      {"too large", "large", true, true, ERROR_REASON_TOO_LARGE, 10},
      {"unsupported FLAC", "flac", true, true, ERROR_REASON_UNSUPPORTED_FLAC, 23},
      {"no music record keeps its status", "", false, false, ERROR_REASON_NONE, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from XFILES");
    // Every case starts with status 6, revision 2, unselected and marked for deletion after
    // upload, so the checks below show which columns UpdateXFile leaves alone.
    int64_t id = AddTrack(Track("before", 6, 2).Unselected().MarkedDeleteAfterUpload().At(1, "big.flac"));
    Exec("update XFILES set ServerId = 'srv'");

    XFile file({"Artist", "Album"}, "big.flac", 10, 20, 6000000000ull, false, true);
    file.id = static_cast<uint32_t>(id);
    file.fileType = FILETYPE_FLAC;
    if (c.music) {
      file.SetMediaType(MEDIATYPE_MUSIC);
      file.Music().parsed = c.parsed;
      // The quote checks that the name is escaped on its way into SQL.
      file.Music().name = "Big 'Live'";
      file.Music().md5Hash = c.hash;
      file.Music().length = 5900000000ull;
    }
    Db().UpdateXFile(file, c.reason);

    // DisplayPath holds the two path parts joined by "|", which gives nine columns ten fields.
    // Both sizes exceed 32 bits.
    EXPECT_EQ(QueryRows("select RootId, FileHandle, RevisionAdded, ServerId, MusicUploadSelected, DisplayPath, Size, "
                        "FileType, DeleteAfterUpload from XFILES"),
              "1|big.flac|2|srv|0|Artist|Album|6000000000|12|1");
    EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES"), c.status);
    if (c.music) {
      EXPECT_EQ(QueryRows("select MusicName, MusicLength, MD5Hash from XFILES"), "Big 'Live'|5900000000|" + c.hash);
    }
    // The file never reached the service, so it stays on disk whatever
    // its deletion mark.
    EXPECT_TRUE(Exists(_root + "/big.flac"));
  }
}

}  // namespace
