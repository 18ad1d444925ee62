/*
 * Exercises the library database's upload bookkeeping: which revisions remain to send, the
 * FILESTOUPLOAD queue of audio uploads and its sessions, and server ids and verdicts written
 * across all copies of a content hash. It also covers playlist ids, the batch counters kept in the
 * config, and the choice of files to delete after upload. Each test seeds rows through fixture
 * helpers or raw SQL, often calls Open() again so the opening-time bookkeeping sees them, then
 * checks rows with QueryInt/QueryRows and counters through _config. TraceCapture counts logged
 * messages and ExpectedErrors names the errors a test provokes on purpose.
 */
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class UploadBookkeepingTest : public LibraryFixture {
 protected:
  // Each test starts with an open database; tests that seed rows directly call Open() again so the
  // reads and cleanup done at opening see those rows.
  UploadBookkeepingTest() { Open(); }

  // `count` waiting, selected tracks of `revision`, each asked for by the
  // service with a queue row of that revision; in one transaction.
  void AddWaiting(int count, int revision, const std::string& prefix) {
    // All inserts run in one begin/commit script, so the 2000 rows of the largest call go in as a
    // single transaction.
    std::string script = "begin;";
    for (int i = 0; i < count; ++i) {
      // For example prefix "old-" gives "old-0" to "old-1999"; the same string is both the
      // FileHandle path and the MD5Hash, so each row is unique and the hand-out order can be
      // checked by hash.
      std::string hash = prefix + std::to_string(i);
      // MusicUploadStatus 0 with MusicUploadSelected 1 makes the row a selected track waiting for
      // its audio.
      script += "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
                "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
                "MusicUploadSelected) values (0, '/" + hash + "', " + std::to_string(revision) + ", 'n', '', 0, 1, "
                "16, 0, 1, 1, 'T', '" + hash + "', 0, 1);";
      // last_insert_rowid() ties the queue row to the XFILES row inserted just before it, with
      // Status 0.
      script += "insert into FILESTOUPLOAD (XFileId, Revision, Status) values (last_insert_rowid(), " +
                std::to_string(revision) + ", 0);";
    }
    Exec(script + "commit;");
  }
  // GetMusicToUpload fills the vector and, as the tests check, sets Status 1 on the queue rows it
  // hands out; revision 0 takes from any revision.
  std::vector<std::unique_ptr<UploadInfo>> Take(int revision) {
    std::vector<std::unique_ptr<UploadInfo>> uploads;
    Db().GetMusicToUpload(uploads, revision);
    return uploads;
  }
};

TEST_F(UploadBookkeepingTest, RevisionsStillToSend) {
  // Revisions 3 to 9, with the last value 1 only for 3, 4 and 6; these are the revisions that are
  // not returned as still to send.
  for (int revision = 3; revision <= 9; ++revision)
    Exec("insert into REVISIONS values (" + std::to_string(revision) + ", 1, 0, 0, 0, 0, 0, 0, " +
         (revision == 3 || revision == 4 || revision == 6 ? "1" : "0") + ")");
  // Reopening is needed because the current and metadata upload revisions are read at opening.
  Open();
  EXPECT_EQ(Db().GetCurrentRevision(), 9u);
  EXPECT_EQ(Db().GetMetadataUploadRevision(), 6u);
  // From 5 upward the revisions whose last value is 0 are 5, 7, 8 and 9.
  EXPECT_EQ(Db().GetRevisionsToUpload(5), (std::vector<int>{5, 7, 8, 9}));
  Db().MarkRevisionUploaded(8);
  EXPECT_EQ(Db().GetRevisionsToUpload(0), (std::vector<int>{5, 7, 9}));
  // Marking revision 8 changes the list of revisions to send but not the metadata revision already
  // read at opening.
  EXPECT_EQ(Db().GetMetadataUploadRevision(), 6u) << "read once, at opening";
}

TEST_F(UploadBookkeepingTest, WaitingAudioIsHandedOutAndMarked) {
  AddWaiting(2000, 3, "old-");
  AddWaiting(40, 7, "seven-");
  Open();
  // The music upload revision after opening is 3, the lower of the two revisions that have waiting
  // rows.
  EXPECT_EQ(Db().GetMusicUploadRevision(), 3u);

  // Asking for revision 7 returns all 40 of its rows, in insertion order, and marks only those.
  std::vector<std::unique_ptr<UploadInfo>> seven = Take(7);
  ASSERT_EQ(seven.size(), 40u);
  EXPECT_EQ(seven.front()->file.Music().md5Hash, "seven-0");
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD where Status = 1"), 40);
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD where Status = 1 and Revision = 7"), 40);

  // With revision 0 the hand-out stops at 1024 rows; the 40 of revision 7 are already marked, so
  // all 1024 come from revision 3, starting at "old-0".
  std::vector<std::unique_ptr<UploadInfo>> any = Take(0);
  ASSERT_EQ(any.size(), 1024u);
  EXPECT_EQ(any.front()->file.Music().md5Hash, "old-0");
  // Exactly the rows handed out are marked (and those of revision 7 still).
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD where Status = 1"), 1024 + 40);
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD as f join XFILES as x on x.Id = f.XFileId where "
                     "f.Status = 1 and x.RevisionAdded = 3"),
            1024);

  // Reopening offers every handed-out upload again.
  Open();
  // After reopening no queue row keeps Status 1, so every handed-out upload can be offered again.
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD where Status = 1"), 0);
}

// Opening the database keeps the queue rows of files that still wait for
// their audio, and drops those of files that no longer do: a stop right
// after a file was queued leaves its row beside the status it had.
TEST_F(UploadBookkeepingTest, OpeningDropsQueueRowsOfFilesNoLongerWaiting) {
  // Three tracks share revision 2 and each gets a queue row; only the waiting one gets a session,
  // written with status 1.
  const int64_t waiting = AddTrack(Track("waiting", XFILE_READY_TO_UPLOAD, 2));
  AddTrack(Track("uploaded", XFILE_UPLOADED, 2));
  AddTrack(Track("matched", XFILE_MATCHED, 2));
  for (const char* hash : {"waiting", "uploaded", "matched"}) Db().AddToUpload(hash, 2);
  EXPECT_TRUE(Db().UpdateUploadSession(static_cast<uint32_t>(waiting), 1, "https://s", "https://u"));

  // After reopening, only the waiting track's row is left; its status is back to 0, but its
  // session and upload URLs are kept.
  Open();
  EXPECT_EQ(QueryRows("select XFileId, Revision, Status, SessionUrl, UploadUrl from FILESTOUPLOAD"),
            std::to_string(waiting) + "|2|0|https://s|https://u");
  EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES where MD5Hash = 'uploaded'"), XFILE_UPLOADED)
      << "the file's own status stays";
  // The kept row still carries its session when the upload is handed out again.
  std::vector<std::unique_ptr<UploadInfo>> uploads = Take(2);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]->SessionUrl, "https://s");
}

TEST_F(UploadBookkeepingTest, OnlySelectedLiveWaitingFilesAreTaken) {
  // Only "waiting" and "resumed" are selected, live and at status 0; matched, unparsed, unselected
  // and deleted rows are all skipped.
  int64_t waiting = AddTrack(Track("waiting", 0, 2));
  AddTrack(Track("matched", 1, 2));
  AddTrack(Track("unparsed", -1, 2));
  AddTrack(Track("unselected", 0, 2).Unselected());
  AddTrack(Track("deleted", 0, 2).Deleted());
  int64_t resumed = AddTrack(Track("resumed", 0, 2));
  // The five values follow the column order XFileId, Revision, Status, SessionUrl, UploadUrl used
  // by the queries.
  Exec("insert into FILESTOUPLOAD values (" + std::to_string(resumed) +
       ", 2, 0, 'https://up.example/session', 'https://up.example/data')");

  std::vector<std::unique_ptr<UploadInfo>> uploads = Take(2);
  ASSERT_EQ(uploads.size(), 2u);
  // A waiting file is handed out even without a queue row, in which case its session stays empty.
  EXPECT_EQ(uploads[0]->file.id, static_cast<uint32_t>(waiting));
  EXPECT_EQ(uploads[0]->SessionUrl, "") << "no queue row: no session";
  EXPECT_EQ(uploads[1]->SessionUrl, "https://up.example/session");
  EXPECT_EQ(uploads[1]->UploadUrl, "https://up.example/data");
  // Every track is at revision 2, so revision 3 yields nothing.
  EXPECT_TRUE(Take(3).empty());
}

TEST_F(UploadBookkeepingTest, QueueAndSessionsOfOneFile) {
  ExpectedErrors expected("FileDatabase::AddToUpload: empty content hash");
  int64_t id = AddTrack(Track("song", 0, 4));
  // Two unparsed rows with empty hashes are added, so that a call with an empty hash would have
  // rows to match.
  AddTrack(Track("", -1).At(0, "/unparsed-1"));
  AddTrack(Track("", -1).At(0, "/unparsed-2"));

  Db().AddToUpload("song", 4);
  // Writing a session also sets the row's Status to 1, as the query below shows.
  EXPECT_TRUE(Db().UpdateUploadSession(static_cast<uint32_t>(id), 1, "https://s", "https://u"));
  EXPECT_EQ(QueryRows("select XFileId, Revision, Status, SessionUrl, UploadUrl from FILESTOUPLOAD"),
            std::to_string(id) + "|4|1|https://s|https://u");
  // Asked for again: the row is replaced and its session forgotten.
  Db().AddToUpload("song", 5);
  // Queuing the same hash again replaces the row: revision 5, status 0, and both URLs NULL.
  EXPECT_EQ(QueryRows("select XFileId, Revision, Status, SessionUrl, UploadUrl from FILESTOUPLOAD"),
            std::to_string(id) + "|5|0|NULL|NULL");

  TraceCapture capture;
  // An empty hash is refused and logged once, and neither unparsed row is queued.
  Db().AddToUpload("", 5);
  EXPECT_EQ(capture.Count("FileDatabase::AddToUpload: empty content hash"), 1u);
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD"), 1) << "an empty hash queues no unparsed file";

  // Marking the file uploaded removes its queue row, sets its status to 2 and refreshes the
  // counters in the config; with nothing left waiting, the upload revision becomes 0.
  EXPECT_TRUE(Db().SetUploadStatusByMD5(static_cast<uint32_t>(id), "song", XFILE_UPLOADED));
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD"), 0);
  EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES where Id = " + std::to_string(id)), 2);
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 1) << "counters refreshed";
  EXPECT_EQ(Db().GetMusicUploadRevision(), 0u);
}

TEST_F(UploadBookkeepingTest, ServerIdsGoToEveryCopyOfATrack) {
  ExpectedErrors expected("empty content hash");
  AddTrack(Track("same").At(0, "/a/song.mp3"));
  AddTrack(Track("same").Deleted().At(0, "/b/song.mp3"));
  AddTrack(Track("", -1).At(0, "/unparsed.mp3"));

  // The verdict goes to both copies of "same", the deleted one included; the unparsed row stays
  // NULL|-1.
  Db().UpdateServerId("same", "srv-1", XFILE_MATCHED);
  EXPECT_EQ(QueryRows("select ServerId, MusicUploadStatus from XFILES order by Id"), "srv-1|1,srv-1|1,NULL|-1");
  // A null server id is stored as an empty string rather than NULL, as quote() shows.
  Db().UpdateServerId("same", nullptr, XFILE_TOO_LARGE);
  EXPECT_EQ(QueryRows("select quote(ServerId), MusicUploadStatus from XFILES where md5hash = 'same'"), "''|10,''|10");

  TraceCapture capture;
  // Both calls with an empty hash are refused: neither unparsed row changes, the status call
  // returns false, and two messages are logged.
  Db().UpdateServerId("", "srv-2", XFILE_MATCHED);
  EXPECT_EQ(QueryRows("select ServerId, MusicUploadStatus from XFILES where md5hash = ''"), "NULL|-1");
  EXPECT_FALSE(Db().SetUploadStatusByMD5(3, "", XFILE_UPLOADED));
  EXPECT_EQ(QueryRows("select ServerId, MusicUploadStatus from XFILES where md5hash = ''"), "NULL|-1");
  EXPECT_EQ(capture.Count("empty content hash"), 2u);
}

// The reply to each revision with a copy of a content names its hash again:
// only the copies that do not hold the verdict yet are written. The status
// trigger stamps every row an update writes, even with the value it had.
TEST_F(UploadBookkeepingTest, AVerdictWritesOnlyTheCopiesWithoutIt) {
  // Each copy of hash "tone" has a starting ServerId, status and deletion revision, given as SQL
  // literals, plus whether the verdict srv-1 with status 1 should write it. Only rows already
  // holding exactly srv-1|1 are left alone, whether deleted or not.
  struct Copy {
    const char* name;
    const char* serverId;
    const char* status;
    const char* revisionDeleted;
    bool written;
    int64_t id;
  } copies[] = {
      {"no status", "null", "null", "null", true, 0},
      {"new copy", "null", "0", "null", true, 0},
      {"lower status", "'srv-1'", "0", "null", true, 0},
      {"higher status", "'srv-1'", "5", "null", true, 0},
      {"no server id", "null", "1", "null", true, 0},
      {"lower server id", "'srv-0'", "1", "null", true, 0},
      {"higher server id", "'srv-2'", "1", "null", true, 0},
      {"holds it", "'srv-1'", "1", "null", false, 0},
      {"deleted, holds it", "'srv-1'", "1", "2", false, 0},
  };
  for (Copy& copy : copies) {
    // AddRow takes column values as SQL literals; the returned id is kept so each copy can be
    // checked on its own.
    copy.id = AddRow({{"MD5Hash", "'tone'"}, {"ServerId", copy.serverId}, {"MusicUploadStatus", copy.status},
                      {"RevisionDeleted", copy.revisionDeleted}});
  }
  AddRow({{"MD5Hash", "'other'"}});
  // With an unscanned estimate of 0, UpdateStatusCounters stores a full count, which
  // RecountStatusCounters later compares against.
  _config.SetMusicFileUnscannedEstimate(0);
  Db().UpdateStatusCounters();
  const std::string before = "'2001-01-01 00:00:00'";
  // Every row gets the same old stamp, so a stamp that differs afterwards shows which rows the
  // update wrote.
  Exec("update XFILES set MusicUploadStatusLastModified = " + before);

  Db().UpdateServerId("tone", "srv-1", XFILE_MATCHED);
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.name);
    // The third column is 1 when the row's stamp changed, that is, when the update wrote it.
    EXPECT_EQ(QueryRows("select ServerId, MusicUploadStatus, MusicUploadStatusLastModified != " + before +
                        " from XFILES where Id = " + std::to_string(copy.id)),
              std::string("srv-1|1|") + (copy.written ? "1" : "0"));
  }
  // A row with a different hash is not touched.
  EXPECT_EQ(QueryRows("select ServerId, MusicUploadStatus from XFILES where MD5Hash = 'other'"), "NULL|0");
  // The recount returns true because the kept counters still match a full count after the verdict.
  EXPECT_TRUE(Db().RecountStatusCounters());

  // The same verdict again writes nothing.
  Exec("update XFILES set MusicUploadStatusLastModified = " + before);
  Db().UpdateServerId("tone", "srv-1", XFILE_MATCHED);
  // A repeated identical verdict changes no stamp, because every copy already holds it.
  EXPECT_EQ(QueryInt("select count(*) from XFILES where MusicUploadStatusLastModified != " + before), 0);
  EXPECT_TRUE(Db().RecountStatusCounters());
}

TEST_F(UploadBookkeepingTest, PlaylistIdentifiersAndUploadsSeen) {
  ExpectedErrors expected("FileDatabase::UpdatePlaylistEntry: <7 or 1=1> is no entry id");
  AddTrack(Track("song"));
  Exec("insert into LISTS values (1, 'Road', 1, 1, 1, null, 'ext-1', null)");
  Exec("insert into LISTITEMS values (7, 'ext-1', 1, 1, null, null, null)");
  // The playlist is found by its external id "ext-1"; its server id goes to LISTS.ServerId and to
  // the ServerListId of the list's items.
  Db().UpdatePlaylists("ext-1", "pl-9");
  Db().UpdatePlaylistEntry("7", "entry-3");
  EXPECT_EQ(QueryRows("select ServerId from LISTS"), "pl-9");
  EXPECT_EQ(QueryRows("select ServerListId, ServerEntryId from LISTITEMS"), "pl-9|entry-3");

  TraceCapture capture;
  // An entry id that is not a plain number is refused and logged once, and no row changes.
  Db().UpdatePlaylistEntry("7 or 1=1", "entry-4");
  EXPECT_EQ(capture.Count("is no entry id"), 1u);
  EXPECT_EQ(QueryRows("select ServerEntryId from LISTITEMS"), "entry-3");

  // The duplicate "srv-1" is stored once, and the id containing a quote is stored as given.
  Db().AddUploadsSeen({"srv-1", "srv-2", "srv-1", "it's"});
  EXPECT_EQ(QueryRows("select ServerId from UPLOADSSEEN order by ServerId"), "it's,srv-1,srv-2");
}

TEST_F(UploadBookkeepingTest, CountersOfTheCurrentBatch) {
  ExpectedErrors expected("Assertion failure <false>");
  // The current batch starts at revision 5, so "earlier" at revision 4 is outside it.
  _config.SetCurrentBatchRevision(5);
  AddTrack(Track("earlier", 2, 4));
  AddTrack(Track("up", 2, 5).At(0, "/1"));
  // This row has the same hash as the one above, so the content is counted once.
  AddTrack(Track("up", 1, 6).At(0, "/2"));  // a copy counts once
  AddTrack(Track("exists", 5, 6));
  AddTrack(Track("failed", 4, 6));
  AddTrack(Track("limit", 6, 7));
  AddTrack(Track("waiting", 0, 7));
  AddTrack(Track("unselected", 0, 7).Unselected());
  AddTrack(Track("deleted", 4, 7).Deleted());
  AddTrack(Track("gone-after-upload", 2, 7).Deleted().MarkedDeleteAfterUpload());
  AddTrack(Track("folder", 0, 7).Folder());
  Exec("insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/x', 2, 0), ('/y', 10, 1)");

  EXPECT_EQ(Db().GetUploadedFileCount(2147483647), 3);
  EXPECT_EQ(Db().GetUploadedFileCount(7), 2);
  EXPECT_EQ(Db().GetFailedFileCount(2147483647), 2);
  EXPECT_EQ(Db().GetXFileCount(MEDIATYPE_MUSIC, 5, 2147483647), 6u);
  EXPECT_EQ(Db().GetScanFailureCount(), 2u);
  EXPECT_EQ(Db().GetPersistentScanFailureCount(), 1);
  TraceCapture capture;
  // MEDIATYPE_NONE trips an assertion, which is logged once, and the count is 0.
  EXPECT_EQ(Db().GetXFileCount(MEDIATYPE_NONE, 0, 100), 0u);
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);

  // With no unscanned files estimated, UpdateStatusCounters stores the batch track count, 6, as
  // the estimation status.
  _config.SetMusicFileUnscannedEstimate(0);
  Db().UpdateStatusCounters();
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 3);
  EXPECT_EQ(_config.GetMusicFilesWithErrors(), 2);
  EXPECT_EQ(_config.GetScanFailureCount(), 2);
  EXPECT_EQ(_config.GetMusicEstimationStatus(), 6);
  // While a scan still estimates, the estimate is left alone.
  _config.SetMusicFileUnscannedEstimate(100);
  _config.SetMusicEstimationStatus(77);
  Db().UpdateStatusCounters();
  EXPECT_EQ(_config.GetMusicEstimationStatus(), 77);

  // "waiting" is still at status 0; once it is set to 2 the batch completes, and batch revision
  // 100 has no tracks at all.
  EXPECT_FALSE(Db().IsBatchComplete(2147483647)) << "one track still waits";
  Exec("update XFILES set MusicUploadStatus = 2 where md5hash = 'waiting'");
  EXPECT_TRUE(Db().IsBatchComplete(2147483647));
  _config.SetCurrentBatchRevision(100);
  EXPECT_TRUE(Db().IsBatchComplete(2147483647)) << "an empty batch is complete";
}

// A track downloaded from the user's own library is not uploaded, and no
// failed upload either: the troubleshooter does not list it. Whether the
// scan refused it (reason 7) or the parse marked its row (status 24), it
// is in no count of the batch, so the batch still completes.
TEST_F(UploadBookkeepingTest, DownloadedCopiesAreNeitherTracksOfTheBatchNorFailures) {
  _config.SetCurrentBatchRevision(5);
  _config.SetMusicFileUnscannedEstimate(0);
  AddTrack(Track("up", 2, 5));
  AddTrack(Track("failed", 4, 6));
  // Status 24 marks a downloaded copy found by the parse; reason 7 in SCANFAILURES marks one the
  // scan refused.
  AddTrack(Track("copy", 24, 6));
  AddTrack(Track("waiting", 0, 6));
  // The original waits for its upload beside its downloaded copy.
  AddTrack(Track("twin", 0, 6).At(0, "/Album/twin.mp3"));
  AddTrack(Track("twin", 24, 7).At(0, "/Downloads/twin.mp3"));
  Exec("insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/bad.mp3', 4, 0), "
       "('/Downloads/a.mp3', 7, 0), ('/Downloads/b.mp3', 7, 1), ('/crash.mp3', 10, 1)");

  // Both rows at status 24 drop out of the track count, leaving the four named.
  EXPECT_EQ(Db().GetXFileCount(MEDIATYPE_MUSIC, 5, 2147483647), 4u) << "up, failed, waiting, twin";
  EXPECT_EQ(Db().GetUploadedFileCount(2147483647), 1);
  EXPECT_EQ(Db().GetFailedFileCount(2147483647), 1);
  // Only /bad.mp3 and /crash.mp3 count, and of those only /crash.mp3 is persistent; the two
  // reason-7 rows are in neither count.
  EXPECT_EQ(Db().GetScanFailureCount(), 2u);
  EXPECT_EQ(Db().GetPersistentScanFailureCount(), 1);
  Db().UpdateStatusCounters();
  EXPECT_EQ(_config.GetMusicEstimationStatus(), 4);
  EXPECT_EQ(_config.GetMusicFilesWithErrors(), 1);
  EXPECT_EQ(_config.GetScanFailureCount(), 2);

  EXPECT_FALSE(Db().IsBatchComplete(2147483647));
  // Once the two status-0 tracks are set to 2 the batch completes, while the status-24 rows still
  // hold neither state.
  Exec("update XFILES set MusicUploadStatus = 2 where MusicUploadStatus = 0");
  EXPECT_TRUE(Db().IsBatchComplete(2147483647));
  // The rows stay as they were: not uploaded, not queued again.
  EXPECT_EQ(QueryRows("select FileHandle from XFILES where MusicUploadStatus = 24 order by FileHandle"),
            "/Downloads/twin.mp3,/music/copy.mp3");
  // Both refused downloads stay recorded in SCANFAILURES even though they are counted nowhere.
  EXPECT_EQ(QueryInt("select count(*) from SCANFAILURES where ErrorReason = 7"), 2);
}

TEST_F(UploadBookkeepingTest, KeptCountersFollowEveryStatusWriteAsARecountWould) {
  _config.SetCurrentBatchRevision(5);
  _config.SetMusicFileUnscannedEstimate(0);
  AddTrack(Track("earlier", 2, 4));
  AddTrack(Track("up", 2, 5).At(0, "/1"));
  AddTrack(Track("up", 0, 6).At(0, "/2"));
  AddTrack(Track("exists", 5, 6));
  AddTrack(Track("failed", 4, 6));
  AddTrack(Track("waiting", 0, 7));
  AddTrack(Track("twin", 0, 7).At(0, "/3"));
  AddTrack(Track("twin", 0, 7).At(0, "/4"));
  AddTrack(Track("deleted", 4, 7).Deleted());
  AddTrack(Track("gone-after-upload", 2, 7).Deleted().MarkedDeleteAfterUpload());
  // This row and the next are unparsed: status -1, with a path where the hash would go. The parse
  // steps below find them by that value.
  int64_t unparsed = AddRow({{"RevisionAdded", "7"}, {"MD5Hash", "'/music/unparsed.mp3'"},
                             {"MusicUploadStatus", "-1"}});
  int64_t downloaded = AddRow({{"RevisionAdded", "7"}, {"MD5Hash", "'/music/downloaded.mp3'"},
                               {"MusicUploadStatus", "-1"}});
  Db().UpdateStatusCounters();
  // Starting point: three uploaded contents ("up" counted once, "exists" and "gone-after-upload")
  // and one failure.
  ASSERT_EQ(_config.GetMusicFilesUploaded(), 3);
  ASSERT_EQ(_config.GetMusicFilesWithErrors(), 1);

  // Each write moves the stored counters to what a full count gives.
  struct Write {
    const char* what;
    std::function<void()> write;
  } writes[] = {
      {"waiting uploaded", [&] { Db().SetUploadStatusByMD5(6, "waiting", XFILE_UPLOADED); }},
      {"one copy's hash fails", [&] { Db().SetUploadStatusByMD5(3, "up", XFILE_TRANSCODE_ERROR); }},
      {"failed one uploaded", [&] { Db().SetUploadStatusByMD5(5, "failed", XFILE_ALREADY_EXISTS); }},
      {"before the batch", [&] { Db().SetUploadStatusByMD5(1, "earlier", XFILE_TRANSCODE_ERROR); }},
      {"deleted row", [&] { Db().SetUploadStatusByMD5(9, "deleted", XFILE_UPLOADED); }},
      {"deleted after upload", [&] { Db().SetUploadStatusByMD5(10, "gone-after-upload", XFILE_TOO_LARGE); }},
      {"matched by the service", [&] { Db().UpdateServerId("twin", "srv-twin", XFILE_MATCHED); }},
      {"too large", [&] { Db().UpdateServerId("exists", nullptr, XFILE_TOO_LARGE); }},
      {"back to waiting", [&] { Db().SetUploadStatusByMD5(2, "up", XFILE_READY_TO_UPLOAD); }},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    write.write();
    // After each write the stored counters must equal a fresh count, and the recount must find
    // nothing to correct.
    Db().UpdateStatusCounters();
    EXPECT_EQ(_config.GetMusicFilesUploaded(), Db().GetUploadedFileCount(2147483647));
    EXPECT_EQ(_config.GetMusicFilesWithErrors(), Db().GetFailedFileCount(2147483647));
    EXPECT_TRUE(Db().RecountStatusCounters());
  }

  // A parse gives a row the hash of an uploaded track, then one that fails.
  XFile file;
  ASSERT_TRUE(Db().ReadXFileByMD5("/music/unparsed.mp3", file));
  // The parse gives the unparsed row the hash of a track already uploaded, and the counters must
  // follow.
  file.Music().parsed = true;
  file.Music().md5Hash = "waiting";
  Db().UpdateXFile(file, ERROR_REASON_NONE);
  EXPECT_TRUE(Db().RecountStatusCounters());
  // The same row is parsed again with a new hash and an invalid-MP3 reason, which must move the
  // error counter.
  file.id = static_cast<uint32_t>(unparsed);
  file.Music().md5Hash = "broken";
  Db().UpdateXFile(file, ERROR_REASON_INVALID_MP3);
  Db().UpdateStatusCounters();
  EXPECT_EQ(_config.GetMusicFilesWithErrors(), Db().GetFailedFileCount(2147483647));
  EXPECT_TRUE(Db().RecountStatusCounters());

  // A parse that finds a track downloaded from the library takes it out of
  // the batch's track count; a status written over the copy puts it back.
  ASSERT_TRUE(Db().AddDownloadedSong("fetched", "Artist - Song", XFILE_DOWNLOADED));
  // The file read earlier is reused with the other unparsed row's id, so this parse writes the
  // downloaded row.
  file.id = static_cast<uint32_t>(downloaded);
  file.Music().md5Hash = "fetched";
  Db().UpdateStatusCounters();
  const int tracks = _config.GetMusicEstimationStatus();
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    if (step == 0)
      Db().UpdateXFile(file, ERROR_REASON_NONE);
    else
      Db().UpdateServerId("fetched", "srv-fetched", XFILE_MATCHED);
    Db().UpdateStatusCounters();
    // Step 0, the parse of the downloaded copy, gives tracks - 1; step 1, the verdict written over
    // it, gives tracks again.
    EXPECT_EQ(_config.GetMusicEstimationStatus(), tracks - 1 + step);
    EXPECT_EQ(_config.GetMusicEstimationStatus(), static_cast<int>(Db().GetXFileCount(MEDIATYPE_MUSIC, 5, 2147483647)));
    EXPECT_EQ(_config.GetMusicFilesWithErrors(), Db().GetFailedFileCount(2147483647));
    EXPECT_TRUE(Db().RecountStatusCounters());
  }

  // A write the counters do not follow shows at the next recount, which
  // puts them right.
  Exec("update XFILES set MusicUploadStatus = 4 where MD5Hash = 'waiting'");
  // An error in builds with assertions, a warning in the others.
  ExpectedErrors expected("kept upload counters");
  TraceCapture capture;
  // The first recount reports the mismatch, logs it once and corrects the counters; the second one
  // finds them matching.
  EXPECT_FALSE(Db().RecountStatusCounters());
  EXPECT_EQ(capture.Count("kept upload counters"), 1u);
  EXPECT_EQ(_config.GetMusicFilesWithErrors(), Db().GetFailedFileCount(2147483647));
  EXPECT_TRUE(Db().RecountStatusCounters());
}

TEST_F(UploadBookkeepingTest, FilesDeletedAfterUploadOnlyOnceSafe) {
  ExpectedErrors expected("is no number of minutes, hours or days");
  std::string path = _folder.File("keep-or-delete.mp3");
  // The file holds exactly 12 bytes, the size that most cases expect on disk.
  std::ofstream(path) << "twelve bytes";
  // Both access and modification times are set to the same value that OnDisk records below, so
  // only the size can make the file differ.
  struct utimbuf times = {1600000000, 1600000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);

  struct Case {
    const char* name;
    const char* delay;  // null: the default of seven days
    const char* lastChange;
    int status;
    int64_t size;
    bool candidate;
    // A refused delay is logged once and replaced by seven days.
    bool badDelay = false;
  } cases[] = {
      {"uploaded a week and a day ago", nullptr, "datetime('NOW', '-8 days')", 2, 12, true},
      {"uploaded yesterday", nullptr, "datetime('NOW', '-1 day')", 2, 12, false},
      {"matched, delay one hour, two hours ago", "-1 hours", "datetime('NOW', '-2 hours')", 1, 12, true},
      {"delay one hour, ten minutes ago", "-1 hours", "datetime('NOW', '-10 minutes')", 5, 12, false},
      {"never uploaded", nullptr, "datetime('NOW', '-30 days')", 0, 12, false},
      {"upload failed", nullptr, "datetime('NOW', '-30 days')", 4, 12, false},
      {"date still the integer 0", "-1 minutes", "0", 2, 12, false},
      {"changed on disk since", nullptr, "datetime('NOW', '-8 days')", 2, 13, false},
      // Refused delays fall back to seven days.
      {"a delay that is no date modifier", "-1 hours') or (1=1", "datetime('NOW', '-2 hours')", 2, 12, false, true},
      {"seconds are not taken", "-1 seconds", "datetime('NOW', '-2 days')", 2, 12, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty XFILES table so that only its own row can be a candidate.
    Exec("delete from XFILES");
    _config.SetOverrideConfigString("DeleteAfterUploadDelay", "-7 days", c.delay != nullptr ? c.delay : "-7 days",
                                    100);
    // The row records the size and time of the file on disk; a size of 13 makes it differ from the
    // 12-byte file.
    int64_t id = AddTrack(Track("hash", c.status).MarkedDeleteAfterUpload().At(0, path).OnDisk(c.size, 1600000000));
    // The update trigger stamps the row; the case's date goes in after it.
    Exec(std::string("drop trigger update_last_modified_time; update XFILES set RowLastModified = ") + c.lastChange +
         "; create trigger update_last_modified_time after update on XFILES begin update XFILES set "
         "RowLastModified = datetime('NOW') where Id = new.Id; end");
    TraceCapture capture;
    std::vector<uint32_t> ids;
    Db().GetDeleteAfterUploadCandidates(ids);
    // A row is a candidate only with status 1, 2 or 5, the delay passed and an unchanged file. The
    // bad-delay rows were changed 2 hours and 2 days ago, both within the seven days they fall
    // back to.
    EXPECT_EQ(ids, c.candidate ? std::vector<uint32_t>{static_cast<uint32_t>(id)} : std::vector<uint32_t>{});
    EXPECT_EQ(capture.Count("is no number of minutes, hours or days"), c.badDelay ? 1u : 0u);
  }
}

}  // namespace
