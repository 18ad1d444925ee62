/*
 * Tests the record of processing steps that may never finish. StartProcessingAttempt adds to a
 * count kept per hash, path and step type in PROCESSINGATTEMPTS, and CompleteProcessingAttempt
 * removes that record. MarkFailedProcessingAttempts, run by Restart after reopening, turns records
 * that reached the limit into an upload status on every pending row of the hash. When the hash is
 * empty, it records a persistent scan failure instead.
 */
#include "tests/library/LibraryFixture.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const QelFilePath kPath("/music/broken.mp3");

class ProcessingAttemptsTest : public LibraryFixture {
 protected:
  ProcessingAttemptsTest() { Open(); }

  // What a restart does: a new object on the file, then the marking.
  void Restart() {
    // Opening first gives the marking a fresh object on the same file, as after a crash.
    Open();
    Db().MarkFailedProcessingAttempts();
  }
};

TEST_F(ProcessingAttemptsTest, AStepThatNeverCompletesSetsTheFileAsideAtTheLimit) {
  AddTrack(Track("broken", 0).At(0, "/music/broken.mp3"));
  AddTrack(Track("broken", -1).At(0, "/copies/broken.mp3"));
  AddTrack(Track("broken", 2).At(0, "/uploaded/broken.mp3"));
  AddTrack(Track("broken", 0).Deleted().At(0, "/old/broken.mp3"));
  AddTrack(Track("fine", 0));

  // Each start logs the attempt number 1, 2, 3, which shows that a restart keeps the record and
  // counts on; only the third start reaches the limit.
  for (int started = 1; started <= 3; ++started) {
    TraceCapture capture;
    Db().StartProcessingAttempt("broken", kPath, PROCESSING_ATTEMPT_PARSE);
    EXPECT_EQ(capture.Count("Starting processing attempt (md5Hash: broken path: /music/broken.mp3 type: 0 attempt: " +
                            std::to_string(started) + ")"),
              1u);
    if (started < 3) {
      Restart();
      EXPECT_EQ(QueryInt("select count(*) from XFILES where MusicUploadStatus = 27"), 0) << "below the limit";
    }
  }
  Restart();
  // Pending rows of the hash, deleted or not, are marked; a file the
  // service holds keeps its status.
  EXPECT_EQ(QueryRows("select FileHandle, MusicUploadStatus from XFILES order by Id"),
            "/music/broken.mp3|27,/copies/broken.mp3|27,/uploaded/broken.mp3|2,/old/broken.mp3|27,/music/fine.mp3|0");
  EXPECT_EQ(QueryInt("select Attempts from PROCESSINGATTEMPTS"), 3) << "the record stays for the next start";
}

TEST_F(ProcessingAttemptsTest, StatusByStepAndLimitFromTheOverride) {
  // With this override, one start followed by a restart marks the row, unlike the three starts of
  // the test above.
  _config.SetOverrideConfigInt("CrashRetryAttemptCount", 3, 1, 100);
  struct Case {
    int type;
    int status;
  } cases[] = {
      {PROCESSING_ATTEMPT_PARSE, 27},
      {PROCESSING_ATTEMPT_UPLOAD_SAMPLE, 28},
      {PROCESSING_ATTEMPT_UPLOAD_TRACK, 29},
      {7, 4},  // a type this version does not know, as a file may hold it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case starts from empty tables, so a record from the previous case cannot mark the row.
    Exec("delete from XFILES; delete from PROCESSINGATTEMPTS");
    AddTrack(Track("hash"));
    if (c.type <= PROCESSING_ATTEMPT_UPLOAD_TRACK)
      Db().StartProcessingAttempt("hash", kPath, static_cast<ProcessingAttemptType>(c.type));
    else
      Exec("insert into PROCESSINGATTEMPTS (Md5Hash, AbsolutePath, Type, Attempts) values ('hash', '/x', " +
           std::to_string(c.type) + ", 1)");
    Restart();
    EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES"), c.status);
  }
}

TEST_F(ProcessingAttemptsTest, ACompletedStepLeavesNoRecord) {
  AddTrack(Track("hash"));
  Db().StartProcessingAttempt("hash", kPath, PROCESSING_ATTEMPT_UPLOAD_SAMPLE);
  Db().StartProcessingAttempt("hash", kPath, PROCESSING_ATTEMPT_UPLOAD_TRACK);
  Db().CompleteProcessingAttempt("hash", kPath, PROCESSING_ATTEMPT_UPLOAD_SAMPLE);
  // Records are kept per type: completing the sample step leaves the track step's record, stored
  // as type 2.
  EXPECT_EQ(QueryRows("select Md5Hash, AbsolutePath, Type, Attempts from PROCESSINGATTEMPTS"),
            "hash|/music/broken.mp3|2|1");
  Db().CompleteProcessingAttempt("hash", kPath, PROCESSING_ATTEMPT_UPLOAD_TRACK);
  EXPECT_EQ(QueryInt("select count(*) from PROCESSINGATTEMPTS"), 0);
}

TEST_F(ProcessingAttemptsTest, AParseThatEndedBeforeTheHashBecomesALastingScanFailure) {
  // An empty hash stands for a parse that stopped before the hash was known, so there is no row to
  // mark.
  for (int i = 0; i < 3; ++i) Db().StartProcessingAttempt("", kPath, PROCESSING_ATTEMPT_PARSE);
  TraceCapture capture;
  Restart();
  EXPECT_EQ(capture.Count("/music/broken.mp3 missing md5hash.  Marking failed in scanfailures"), 1u);
  EXPECT_EQ(QueryRows("select FilePath, ErrorReason, Persistent from SCANFAILURES"), "/music/broken.mp3|10|1");
  // A second restart finds the failure already recorded and adds no duplicate row.
  Restart();
  EXPECT_EQ(QueryInt("select count(*) from SCANFAILURES"), 1) << "no second row at the next start";
  EXPECT_EQ(Db().GetPersistentScanFailureCount(), 1);
}

}  // namespace
