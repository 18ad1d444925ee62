/*
 * Tests the file database's methods that select tracks for upload. Each selection takes new
 * revisions, stamps the selected rows' RevisionAdded and writes REVISIONS rows holding counts of
 * added tracks, playlists and playlist entries. The fixture seeds revisions 1 to 3, so the first
 * new revision is 4. Helpers add unselected tracks in bulk and read back the new revision rows and
 * the selected count. The tests cover grouping by 32, rollback when one update fails, the
 * new-track, podcast, single-track and playlist selections, and selection counts per music source.
 */
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class TrackSelectionTest : public LibraryFixture {
 protected:
  TrackSelectionTest() {
    // Opened a second time after the revision rows are inserted; the expected values below rely on
    // 3 being the current revision, so the first selection takes 4.
    Open();
    for (int revision = 1; revision <= 3; ++revision)
      Exec("insert into REVISIONS values (" + std::to_string(revision) + ", 1, 0, 0, 0, 0, 0, 0, 1)");
    Open();
  }

  // `count` unselected tracks of revision 1, in one transaction.
  void AddUnselected(int count, const std::string& prefix) {
    // Each row is a plain MP3 track (FileType 16) of revision 1 with MusicUploadSelected 0; its
    // handle and hash come from prefix plus index, so distinct prefixes keep hashes apart.
    std::string script = "begin;";
    for (int i = 0; i < count; ++i)
      script += "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
                "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
                "MusicUploadSelected) values (0, '/" + prefix + std::to_string(i) + "', 1, 'n', '', 0, 1, 16, 0, 1, "
                "1, 'T', '" + prefix + std::to_string(i) + "', 0, 0);";
    Exec(script + "commit;");
  }
  // Revision, additions, playlist additions and entry additions of every
  // REVISIONS row after revision 3.
  std::string NewRevisions() {
    // QueryRows joins columns with "|" and rows with ",", giving text such as "4|32|0|0,5|32|0|0".
    return QueryRows(
        "select Revision, Additions, PlaylistAdditions, PlaylistItemAdditions from REVISIONS where Revision > 3");
  }
  int64_t Selected() { return QueryInt("select count(*) from XFILES where MusicUploadSelected = 1"); }
};

// 70 tracks go in groups of at most 32: 32, 32 and 6, at revisions 4, 5 and 6. The folder row and
// the deleted row are never selected.
TEST_F(TrackSelectionTest, SeventyTracksMakeRevisionsOf32_32And6) {
  AddUnselected(70, "t");
  AddRow({{"MD5Hash", "'folder'"}, {"IsFolder", "1"}, {"MusicUploadSelected", "0"}});
  AddRow({{"MD5Hash", "'deleted'"}, {"RevisionDeleted", "2"}, {"MusicUploadSelected", "0"}});

  uint32_t revision = 0;
  ASSERT_TRUE(Db().SelectUnselectedTracks(revision));
  EXPECT_EQ(revision, 4u) << "the first revision the selection made";
  EXPECT_EQ(NewRevisions(), "4|32|0|0,5|32|0|0,6|6|0|0");
  EXPECT_EQ(Db().GetCurrentRevision(), 6u);
  EXPECT_EQ(QueryRows("select RevisionAdded, count(*) from XFILES where MusicUploadSelected = 1 group by "
                      "RevisionAdded"),
            "4|32,5|32,6|6");
  EXPECT_EQ(QueryInt("select count(*) from XFILES where MusicUploadSelected = 0"), 2) << "folder and deleted row";

  // Nothing left: no revision, and success.
  ASSERT_TRUE(Db().SelectUnselectedTracks(revision));
  EXPECT_EQ(revision, 7u);
  EXPECT_EQ(Db().GetCurrentRevision(), 6u);
  EXPECT_EQ(QueryInt("select count(*) from REVISIONS"), 6);
}

TEST_F(TrackSelectionTest, AFailureLeavesNoTrackHalfSelected) {
  ExpectedErrors expected({"Database Error: Constraint Violation", "SQL error updating XFILES"});
  AddUnselected(70, "t");
  // The trigger refuses the update of row 40, which lies in the second group of 32, yet no row of
  // the first group stays selected and no revision row remains: the whole selection is undone
  // together.
  Exec("create trigger refuse before update of MusicUploadSelected on XFILES when new.Id = 40 begin "
       "select raise(abort, 'refused'); end");
  TraceCapture capture;
  uint32_t revision = 0;
  EXPECT_FALSE(Db().SelectUnselectedTracks(revision));
  EXPECT_EQ(capture.Count("SQL error updating XFILES"), 1u);
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(NewRevisions(), "");

  Exec("drop trigger refuse");
  ASSERT_TRUE(Db().SelectUnselectedTracks(revision));
  EXPECT_EQ(Selected(), 70);
  EXPECT_EQ(QueryInt("select sum(Additions) from REVISIONS where Revision > 3"), 70);
}

TEST_F(TrackSelectionTest, NewTracksOneTrackAndPodcasts) {
  int64_t old = AddRow({{"MD5Hash", "'old'"}, {"MusicUploadSelected", "0"}});
  // The old row's scan time is set before the 1500000000 cutoff given to SelectNewTracks, so only
  // the fresh row counts as new.
  Exec("update XFILES set MusicLastScanned = datetime(1000000000, 'unixepoch') where Id = " + std::to_string(old));
  int64_t fresh = AddRow({{"MD5Hash", "'fresh'"}, {"MusicUploadSelected", "0"}});
  int64_t podcast = AddRow({{"MD5Hash", "'podcast'"}, {"MusicUploadSelected", "0"}, {"MusicIsPodcast", "1"}});
  // With podcasts filtered out, neither SelectNewTracks nor SelectUnselectedTracks takes the
  // podcast row; only SelectPodcasts(false) does.
  _config.SetFilterOutPodcasts(true);
  auto selected = [&](int64_t id) {
    return QueryText("select MusicUploadSelected || ':' || RevisionAdded from XFILES where Id = " +
                     std::to_string(id));
  };

  uint32_t revision = 0;
  ASSERT_TRUE(Db().SelectNewTracks(1500000000, revision));
  EXPECT_EQ(selected(fresh), "1:4");
  EXPECT_EQ(selected(old), "0:1");
  EXPECT_EQ(selected(podcast), "0:1") << "podcasts are filtered out";

  ASSERT_TRUE(Db().SelectUnselectedTracks(revision));
  EXPECT_EQ(selected(old), "1:5");
  EXPECT_EQ(selected(podcast), "0:1");

  revision = 99;
  ASSERT_TRUE(Db().SelectPodcasts(true, revision));
  // A skipped podcast selection leaves the caller's revision value untouched, which is why it is
  // first set to 99.
  EXPECT_EQ(revision, 99u) << "skipped: left alone";
  EXPECT_EQ(selected(podcast), "0:1");
  ASSERT_TRUE(Db().SelectPodcasts(false, revision));
  EXPECT_EQ(selected(podcast), "1:6");

  int64_t one = AddRow({{"MD5Hash", "'one'"}, {"MusicUploadSelected", "0"}});
  AddRow({{"MD5Hash", "'other'"}, {"MusicUploadSelected", "0"}});
  ASSERT_TRUE(Db().SelectTrackById(static_cast<uint32_t>(one), revision));
  EXPECT_EQ(revision, 7u);
  EXPECT_EQ(selected(one), "1:7");
  // Each of the four single selections wrote one revision row counting one track.
  EXPECT_EQ(NewRevisions(), "4|1|0|0,5|1|0|0,6|1|0|0,7|1|0|0");
}

TEST_F(TrackSelectionTest, PlaylistTracksPlaylistAndEntries) {
  std::vector<int64_t> files;
  // The 40 entries cycle over the five files by index modulo 5. Only the three list files are
  // unselected and live; 'already' is selected at revision 2 and 'gone' is deleted.
  for (int i = 0; i < 3; ++i)
    files.push_back(AddRow({{"MD5Hash", "'list-" + std::to_string(i) + "'"}, {"MusicUploadSelected", "0"}}));
  files.push_back(AddRow({{"MD5Hash", "'already'"}, {"RevisionAdded", "2"}}));
  files.push_back(AddRow({{"MD5Hash", "'gone'"}, {"MusicUploadSelected", "0"}, {"RevisionDeleted", "2"}}));
  int64_t elsewhere = AddRow({{"MD5Hash", "'elsewhere'"}, {"MusicUploadSelected", "0"}});
  Exec("insert into LISTS values (1, 'New list', 1, 1, 1, null, 'ext-new', null)");
  Exec("insert into LISTS values (2, 'Known list', 1, 1, 1, null, 'ext-known', 'srv-known')");
  std::string script = "begin;";
  for (int i = 0; i < 40; ++i)
    script += "insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('ext-new', " +
              std::to_string(files[i % files.size()]) + ", 1);";
  // This entry already has a server id, so it keeps revision 1 and is not counted among the 40 new
  // entries.
  script += "insert into LISTITEMS (ListId, XFileId, RevisionAdded, ServerEntryId) values ('ext-new', " +
            std::to_string(files[0]) + ", 1, 'srv-entry');";
  script += "insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('ext-known', " +
            std::to_string(elsewhere) + ", 1);";
  Exec(script + "commit;");

  uint32_t revision = 0;
  ASSERT_TRUE(Db().SelectPlaylist("ext-new", revision));
  EXPECT_EQ(revision, 4u);
  // Its three unselected tracks on disk (each once, though the playlist
  // holds each several times), the playlist, then its 40 entries unknown to
  // the service in groups of 32.
  EXPECT_EQ(NewRevisions(), "4|3|0|0,5|0|1|0,6|0|0|32,7|0|0|8");
  EXPECT_EQ(QueryInt("select RevisionAdded from LISTS where ExternalId = 'ext-new'"), 5);
  EXPECT_EQ(QueryRows("select RevisionAdded, count(*) from LISTITEMS where ListId = 'ext-new' group by "
                      "RevisionAdded"),
            "1|1,6|32,7|8");
  EXPECT_EQ(QueryText("select RevisionAdded from XFILES where MD5Hash = 'already'"), "2");
  EXPECT_EQ(QueryText("select MusicUploadSelected || ':' || RevisionAdded from XFILES where MD5Hash = 'gone'"), "0:1");
  EXPECT_EQ(QueryText("select MusicUploadSelected from XFILES where Id = " + std::to_string(elsewhere)), "0");

  // A playlist the service knows: its track and entry, no playlist revision.
  ASSERT_TRUE(Db().SelectPlaylist("ext-known", revision));
  EXPECT_EQ(revision, 8u);
  EXPECT_EQ(NewRevisions(), "4|3|0|0,5|0|1|0,6|0|0|32,7|0|0|8,8|1|0|0,9|0|0|1");
  EXPECT_EQ(QueryInt("select RevisionAdded from LISTS where ExternalId = 'ext-known'"), 1);

  // A quote in the identifier stays inside the text.
  ASSERT_TRUE(Db().SelectPlaylist("x' or '1'='1", revision));
  EXPECT_EQ(Db().GetCurrentRevision(), 9u);
}

TEST_F(TrackSelectionTest, CountsByMusicSource) {
  Exec("insert into ROOTS values (1, '/music/a', 1, 0)");
  Exec("insert into ROOTS values (2, '/music/b', 1, 0)");
  Exec("insert into ROOTS values (3, '/music/c', 1, 0)");
  int64_t a1 = AddRow({{"RootId", "1"}, {"MusicUploadSelected", "0"}});
  int64_t a2 = AddRow({{"RootId", "1"}, {"MusicUploadSelected", "0"}, {"MusicIsPodcast", "1"}});
  AddRow({{"RootId", "1"}});
  AddRow({{"RootId", "1"}, {"MusicUploadSelected", "0"}, {"IsFolder", "1"}, {"MusicName", "null"}});
  int64_t b1 = AddRow({{"RootId", "2"}, {"MusicUploadSelected", "0"}});
  AddRow({{"RootId", "2"}, {"MusicUploadSelected", "0"}, {"RevisionDeleted", "1"}});
  AddRow({{"RootId", "3"}});
  Exec("update XFILES set MusicLastScanned = datetime(1000000000, 'unixepoch') where Id = " + std::to_string(b1));
  Exec("insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('ext-a', " + std::to_string(a1) + ", 1)");
  Exec("insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('ext-a', " + std::to_string(a2) + ", 1)");
  Exec("insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('ext-b', " + std::to_string(b1) + ", 1)");
  // The cutoff for "new" comes from the last upload time: b1's earlier scan time makes it
  // unselected, but not new.
  _config.SetLastUploadTime(1500000000);

  using Counts = std::map<std::string, int>;
  struct Case {
    int sharing;
    bool filterPodcasts;
    int newUnselected;
    int unselected;
    Counts perPlaylist;
    Counts perFolder;
  } cases[] = {
      {0, false, 2, 3, {}, {{"/music/a", 2}, {"/music/b", 1}}},
      {4, false, 2, 3, {}, {{"/music/a", 2}, {"/music/b", 1}}},
      {2, false, 2, 3, {{"ext-a", 2}, {"ext-b", 1}}, {}},
      {3, true, 1, 2, {{"ext-a", 1}, {"ext-b", 1}}, {}},
      {1, false, 2, 3, {}, {}},
      {0, true, 1, 2, {}, {{"/music/a", 2}, {"/music/b", 1}}},
  };
  for (const Case& c : cases) {
    _config.SetMusicFilesSharing(c.sharing);
    _config.SetFilterOutPodcasts(c.filterPodcasts);
    StatusSignals::FileSelectionDesc counts;
    // The preset 99 checks that an existing key is overwritten. It is cleared when no folder
    // counts are expected, so an untouched map still compares equal.
    counts.perFolder["/music/a"] = 99;
    if (c.perFolder.empty()) counts.perFolder.clear();
    Db().GetSelectionCounts(counts);
    EXPECT_EQ(counts.newUnselected, c.newUnselected) << c.sharing;
    EXPECT_EQ(counts.unselected, c.unselected) << c.sharing;
    EXPECT_EQ(counts.perPlaylist, c.perPlaylist) << c.sharing;
    EXPECT_EQ(counts.perFolder, c.perFolder) << c.sharing << " (a key already there gets the new count)";
  }
}

}  // namespace
