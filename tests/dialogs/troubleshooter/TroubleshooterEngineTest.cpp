#include "Core/AccountManager/AccountSession.h"
#include "Core/status/StatusData.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/library/FileServer.h"
#include "tests/dialogs/troubleshooter/TroubleshootingRun.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The other suites of this program run on the local test service's
// configuration; this one puts its own in place and gives it back.
class ConfigKeeper {
 public:
  ConfigKeeper() : _kept(TheConfig) {}
  ~ConfigKeeper() { TheConfig = _kept; }

 private:
  ConfigManager* _kept;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The transfer-failure check against the real engine on a database of
// failed scans, uploads on both sides of the current batch, and downloads.
class TroubleshooterEngineTest : public ConfigKeeper, public ServerProcessorFixture {
 protected:
  TroubleshooterEngineTest() {
    _config.SetOverrideConfigString("ConnectivityTestUrl", "", "http://127.0.0.1:1/", 500);
    mkdir(_folder.File("user").c_str(), 0700);
    _config._traceFolder = QelFilePath(_folder.File("user").c_str());
  }

  // The results of the transfer-failure check, with a wait of `waitMs`.
  std::vector<CheckResult> Failures(int waitMs) {
    TroubleshootingTool::Timing timing;
    timing.wallClock = [] { return int64_t(1700001000); };
    timing.buildTime = 1700000000;
    timing.failureReportWaitMs = waitMs;
    AccountSession session;
    session.Startup();
    _run.reset(new TroubleshootingRun(&session, timing));
    std::vector<CheckResult> results;
    bool afterUpload = false;
    for (const CheckResult& result : _run->Wait()) {
      if (result.reportText == "Server not paused") break;
      if (afterUpload) results.push_back(result);
      if (result.reportText == "Automatic upload.") afterUpload = true;
    }
    return results;
  }

  ExpectedErrors _noProbe{{"curl_easy_perform failed with", "failed with result", "Failed connectivity test"}};
  std::unique_ptr<TroubleshootingRun> _run;
};

TEST_F(TroubleshooterEngineTest, TheEngineFillsTheReport) {
  CreateDatabase();
  _config.SetCurrentBatchRevision(5);
  Exec(
      "insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/music/a/<b>bold.wav', 2, 0), "
      "('/music/x.tmp', 5, 0), ('/music/mine.mp3', 7, 0)");
  AddRow(
      {{"MD5Hash", "'now'"}, {"FileHandle", "'/music/now.mp3'"}, {"MusicUploadStatus", "4"}, {"RevisionAdded", "5"}});
  AddRow(
      {{"MD5Hash", "'old'"}, {"FileHandle", "'/music/old.flac'"}, {"MusicUploadStatus", "10"}, {"RevisionAdded", "4"}});
  Exec("insert into FILESALREADYDOWNLOADED (md5hash, description, result) values ('', 'Artist - Song', 1036)");
  Start(Quiet());

  std::vector<CheckResult> results = Failures(TroubleshootingTool::kFailureReportWaitMs);
  ASSERT_EQ(results.size(), 3u);
  Texts reports;
  for (const CheckResult& result : results) reports.push_back(result.reportText.toStdString());
  EXPECT_EQ(reports, (Texts{"Errors during previous transfers: File size exceeds server specified maximum: 1\n",
                            "Errors during last upload: Unsupported format: 1\nTemporary file: 1\nError uploading "
                            "file: 1\n",
                            "Errors during last download: Couldn't open the download source file.: 1\n"}));
  QAbstractTableModel& last = *results[1].model;
  ASSERT_EQ(last.rowCount(), 3);
  EXPECT_EQ(last.data(last.index(0, 0)).toString().toStdString(), "<b>bold.wav");
  EXPECT_EQ(last.data(last.index(0, 1)).toString().toStdString(), "Unsupported format");
  EXPECT_EQ(last.data(last.index(2, 0)).toString().toStdString(), "now.mp3");
  EXPECT_EQ(last.data(last.index(2, 1)).toString().toStdString(), "Error uploading file");
  EXPECT_EQ(ReadFile(_folder.File("user") + "/FailureReport.txt"),
            "Unsupported format:\n/music/a/<b>bold.wav\n\nTemporary file:\n/music/x.tmp\n\n"
            "Error uploading file:\n/music/now.mp3\n\n"
            "File size exceeds server specified maximum:\n/music/old.flac\n\n"
            "Couldn't open the download source file.:\nArtist - Song\n\n");

  // A report file that cannot be written is logged; the tables still come.
  {
    ExpectedErrors unwritable("Major ERROR: could not open file");
    _config._traceFolder = QelFilePath(_folder.File("missing").c_str());
    EXPECT_EQ(Failures(TroubleshootingTool::kFailureReportWaitMs).size(), 3u);
    EXPECT_EQ(unwritable.Seen(), 1u);
  }

  // A stopped engine leaves the whole wait to run out.
  ExpectedErrors timedOut("Timed out while looking for transfer failures");
  Stop();
  _run.reset();
  TraceCapture capture;
  results = Failures(TroubleshootingTool::kFailureReportWaitMs);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, 1);
  EXPECT_EQ(results[0].reportText.toStdString(), "Timed out while looking for transfer failures.");
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);
  _run.reset();
  // The checks thread has ended before the fixture counts the threads left.
  EXPECT_TRUE(QTest::qWaitFor([this] { return ThreadCount() == _threadsBefore; }, 5000));
}

// The status's "songs couldn't be uploaded" opens the troubleshooter: its
// count is the number of files the list of the last upload shows. Tracks
// downloaded from the library into a music folder are in neither, whether
// the scan refused them or a parse marked their rows.
TEST_F(TroubleshooterEngineTest, TheFailedCountIsWhatTheListShows) {
  CreateDatabase();
  _config.SetCurrentBatchRevision(5);
  Exec(
      "insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/music/a.wav', 2, 0), "
      "('/music/x.tmp', 5, 0), ('/music/Downloads/1.mp3', 7, 0), ('/music/Downloads/2.mp3', 7, 0), "
      "('/music/Downloads/3.mp3', 7, 1)");
  AddRow({{"MD5Hash", "'up'"}, {"MusicUploadStatus", "2"}, {"RevisionAdded", "5"}});
  AddRow({{"MD5Hash", "'now'"}, {"MusicUploadStatus", "4"}, {"RevisionAdded", "5"}});
  AddRow({{"MD5Hash", "'copy-1'"}, {"MusicUploadStatus", "24"}, {"RevisionAdded", "5"}});
  AddRow({{"MD5Hash", "'copy-2'"}, {"MusicUploadStatus", "24"}, {"RevisionAdded", "6"}});
  AddRow({{"MD5Hash", "'old'"}, {"MusicUploadStatus", "10"}, {"RevisionAdded", "4"}});
  _config.SetMusicFileUnscannedEstimate(0);
  Start(Quiet());
  RunOnServerThread([this] { _server->GetFileServer()->GetDatabase()->UpdateStatusCounters(); });

  std::vector<CheckResult> results = Failures(TroubleshootingTool::kFailureReportWaitMs);
  ASSERT_EQ(results.size(), 2u);
  QAbstractTableModel& last = *results[1].model;
  EXPECT_EQ(last.rowCount(), 3);
  EXPECT_EQ(StatusData::GetFailedTrackCount(), last.rowCount());
  // The upload is complete: the copies are no tracks still to upload.
  EXPECT_EQ(StatusData::GetTotalTrackCount(), 1);
  EXPECT_FALSE(StatusData::IsUploadIncomplete());
}

}  // namespace
