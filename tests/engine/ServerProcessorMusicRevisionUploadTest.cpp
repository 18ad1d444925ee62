/*
 * Checks how a queued music revision upload request turns the waiting rows of one revision into
 * music upload tasks, with the server processor's music upload swapped for one that keeps its
 * tasks instead of sending them. Each test fills a fresh database before the tree starts, queues a
 * revision, and waits for the revision upload and then the music upload to go idle before reading
 * the kept tasks and the FILESTOUPLOAD rows. The cases cover which rows are picked and what each
 * task carries, a music upload queue that is nearly full, and a user pause that holds everything
 * until shutdown.
 */
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/ServerProcessorMusicRevisionUpload.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class ServerProcessorMusicRevisionUploadTest : public ServerProcessorFixture {
 protected:
  // `count` selected tracks of `revision` waiting for their audio, with
  // server ids, hashes "r<revision>-<n>".
  void AddWaitingTracks(int revision, int count) {
    // The recursive CTE yields i = 1..count, one row each. For revision 5 and count 2 it adds
    // handles /music/r5-1.mp3 and /music/r5-2.mp3 with hashes r5-1 and r5-2 and server ids S1 and
    // S2. Every row starts at MusicUploadStatus 0 with MusicUploadSelected 1. Server ids do not
    // carry the revision, so revision 6's first track is also S1.
    Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
         ") insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
         "Usage, DateCreated, DateModified, MusicName, MD5Hash, ServerId, MusicUploadStatus, MusicUploadSelected) "
         "select 0, '/music/r" + std::to_string(revision) + "-' || i || '.mp3', " + std::to_string(revision) +
         ", 'song.mp3', 'music', 0, 4000000, 16, 0, 1, 1, 'Title', 'r" + std::to_string(revision) +
         "-' || i, 'S' || i, 0, 1 from n");
  }

  void QueueRevision(int revision) {
    // The test fails here if the revision upload turns the task away.
    ASSERT_TRUE(_server->GetMusicRevisionUpload()->QueueTask(new MusicRevisionUploadRequest(revision), false, false));
  }

  // Hashes of the tracks the music upload received, in order.
  std::vector<std::string> Uploads() {
    std::vector<std::string> hashes;
    // Tasks with no file are skipped, which leaves out the file-less filler tasks the full-queue
    // test queues.
    for (const MusicUploadRequest* upload : MusicUpload().KeptTasksOf<MusicUploadRequest>())
      if (upload->file) hashes.push_back(upload->file->Music().md5Hash);
    return hashes;
  }
};

// Revision 5 ends up with r5-1 (server id cleared), r5-2 (with a stored session) and a track named
// "matched". Revision 6 has r6-1. Only r5-2 may come through.
TEST_F(ServerProcessorMusicRevisionUploadTest, QueuesTheRevisionsTracksThatHaveAServerId) {
  CreateDatabase();
  AddWaitingTracks(5, 2);
  AddWaitingTracks(6, 1);
  Exec("update XFILES set ServerId = null where MD5Hash = 'r5-1'");
  AddTrack(Track("matched", 1, 5));
  Exec("update XFILES set ServerId = 'S9' where MD5Hash = 'matched'");
  Exec("insert into FILESTOUPLOAD (XFileId, Revision, Status, SessionUrl, UploadUrl) select Id, 5, 0, "
       "'https://session/2', 'https://put/2' from XFILES where MD5Hash = 'r5-2'");
  // The task's retry delay is expected to come from this override (9). It is set back to 5 at the
  // end of the test.
  _config.SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 9, 300);
  Start(Quiet());

  TraceCapture capture;
  QueueRevision(5);
  // The revision upload goes idle first, so every task it hands over is already queued before the
  // music upload's own idleness is checked.
  ASSERT_TRUE(WaitFor([&] { return _server->GetMusicRevisionUpload()->TasksInProgress() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return _server->GetMusicUpload()->TasksInProgress() == 0; }));
  auto uploads = MusicUpload().KeptTasksOf<MusicUploadRequest>();
  ASSERT_EQ(uploads.size(), 1u) << "only the waiting track of revision 5 with a server id";
  const MusicUploadRequest& upload = *uploads[0];
  EXPECT_EQ(upload.file->Music().md5Hash, "r5-2");
  EXPECT_EQ(upload.file->Music().serverId, "S2");
  // The session and upload URLs come from the FILESTOUPLOAD row, so a resumed upload can reuse its
  // session.
  EXPECT_EQ(upload.sessionUrl, "https://session/2");
  EXPECT_EQ(upload.uploadUrl, "https://put/2");
  EXPECT_EQ(upload.attemptsLeft, 3);
  EXPECT_EQ(upload.retryDelaySeconds, 9);
  EXPECT_FALSE(upload.trackDoNotRematch);
  EXPECT_EQ(capture.Count("r5-1"), 0u) << "a track without server id is dropped silently";
  // Status 1 marks the row as handed to the music upload.
  EXPECT_EQ(QueryInt("select Status from FILESTOUPLOAD where XFileId = (select Id from XFILES where MD5Hash = "
                     "'r5-2')"),
            1)
      << "handed to the upload";
  _config.SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 5, 300);
}

// The music upload's queue is nearly full: the revision waits for room
// instead of dropping tracks.
TEST_F(ServerProcessorMusicRevisionUploadTest, FullMusicUploadQueueLosesNoTrack) {
  // 1024 waiting tracks against 4000 held filler tasks.
  CreateDatabase();
  AddWaitingTracks(3, 1024);
  Start(Quiet());
  KeepingMusicUpload& musicUpload = MusicUpload();
  musicUpload.Hold();
  for (int i = 0; i < 4000; ++i)
    ASSERT_TRUE(musicUpload.QueueTask(new MusicUploadRequest(nullptr, 3, "", "", 5, false), false, false));

  QueueRevision(3);
  // Reaching 96 past the filler shows the revision has started handing tracks over. The sleep and
  // the check below then show it is still waiting, not finished.
  ASSERT_TRUE(WaitFor([&] { return musicUpload.GetQueuedTaskCount() >= 4000 + 96; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(_server->GetMusicRevisionUpload()->TasksInProgress(), 1) << "waiting for room";

  // Once the queue drains, every one of the 1024 hashes must arrive, each exactly once.
  musicUpload.Release();
  ASSERT_TRUE(WaitFor([&] { return _server->GetMusicRevisionUpload()->TasksInProgress() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return musicUpload.TasksInProgress() == 0; }));
  std::vector<std::string> uploads = Uploads();
  EXPECT_EQ(uploads.size(), 1024u);
  EXPECT_EQ(std::set<std::string>(uploads.begin(), uploads.end()).size(), 1024u);
}

TEST_F(ServerProcessorMusicRevisionUploadTest, UserPauseQueuesNothingAndShutdownEndsTheWait) {
  CreateDatabase();
  AddWaitingTracks(2, 3);
  Start(Quiet());
  _config.SetUserUploadsPaused(true);
  QueueRevision(2);
  // The revision task stays in progress through the pause and hands nothing over.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(_server->GetMusicRevisionUpload()->TasksInProgress(), 1);
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD where Status = 1"), 0) << "nothing handed out yet";

  auto started = std::chrono::steady_clock::now();
  // Stop must return well within 20 seconds, which shows that shutdown ends the pause wait.
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the pause wait ends at shutdown";
  _config.SetUserUploadsPaused(false);
}

}  // namespace
