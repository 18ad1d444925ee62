#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/upload/GetJobsRequestTaskState.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorRequestJobs.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "messages/upload.pb.h"
#include "tests/engine/FirstValue.h"
#include "tests/engine/ScannedFixtureLibrary.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kMachine[] = "machine-0042";

// A job of the service through the jobs processor, the real music upload and
// the upload state, against the local service, over a real file database
// that scanned a copy of an MP3 fixture.
class JobUploadTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Retry delays pass when the test moves the clock.
    QelMonotonicClock::DriveForTests();
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 5, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, 3300, 500);
    TheConfig->SetMachineIdentifier(QelUtf8String(kMachine));
    _previousDatabaseFolder = TheConfig->_databaseFolder;
    TheConfig->_databaseFolder = QelFilePath(_folder.File("db").c_str());
    ASSERT_NO_FATAL_FAILURE(
        StartScannedFixtureLibrary(_folder.File("Music"), _folder.File("db"), {"tone.mp3"}, _fileServer));
    // The database stays; no later scan changes its rows under the upload.
    _fileServer->Shutdown();
    _fileServer->WaitShutdownCompletion();

    _uploadState.reset(new ServerProcessorUploadState());
    _upload.reset(new ServerProcessorMusicUpload(_uploadState.get(), _fileServer.get()));
    _jobs.reset(new ServerProcessorRequestJobs(_upload.get(), _fileServer.get()));
    for (Processor* processor : Processors()) {
      ASSERT_TRUE(processor->Initialize());
      ASSERT_TRUE(processor->Startup());
    }
  }

  void TearDown() override {
    for (Processor* processor : Processors()) {
      processor->Shutdown();
      processor->WaitShutdownCompletion();
    }
    _jobs.reset();
    _upload.reset();
    _uploadState.reset();
    _fileServer.reset();
    TheConfig->SetSharedMusicFolders(QelFilePathList());
    TheConfig->_databaseFolder = _previousDatabaseFolder;
  }

  std::vector<Processor*> Processors() const {
    std::vector<Processor*> all;
    for (Processor* processor : {static_cast<Processor*>(_jobs.get()), static_cast<Processor*>(_upload.get()),
                                 static_cast<Processor*>(_uploadState.get())})
      if (processor != nullptr) all.push_back(processor);
    return all;
  }

  // Asks for jobs as an idle client's status check does and waits until
  // every processor is idle, moving the clock past each retry delay.
  void AskAndFinish(TraceCapture& capture) {
    auto* request = new wireless_pellis_zephrin::GetJobsRequest();
    request->set_uploader_id(kMachine);
    ASSERT_TRUE(_jobs->QueueTask(
        new GetJobsRequestTaskState(ServiceAddresses::Get("GetJobsUrl"), 0, request, false, false, false), true,
        false));
    ASSERT_TRUE(WaitFor([&] {
      if (capture.Count(" seconds") > capture.Count("queued to")) QelMonotonicClock::AdvanceForTests(10000);
      return _jobs->TasksInProgress() == 0 && _upload->TasksInProgress() == 0 && _uploadState->TasksInProgress() == 0;
    }));
  }

  // Column 0 of the first row.
  std::string Query(const std::string& sql) {
    return FirstValue(_folder.File("db") + "/ServerDatabase.db", sql);
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<Json::Value> RequestsTo(const std::string& path) {
    std::vector<Json::Value> found;
    for (const Json::Value& request : Requests())
      if (request["path"].asString() == path) found.push_back(request);
    return found;
  }

  TempFolder _folder;
  QelFilePath _previousDatabaseFolder;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<ServerProcessorUploadState> _uploadState;
  std::unique_ptr<ServerProcessorMusicUpload> _upload;
  std::unique_ptr<ServerProcessorRequestJobs> _jobs;
};

// The service wants the track again: it goes up byte for byte, not to be
// matched, and the last upload of the burst tells the service that
// uploading stopped.
TEST_F(JobUploadTest, AForcedJobUploadsTheTrackAndEndsWithTheStoppedState) {
  const std::string hash = Query("select MD5Hash from XFILES where DisplayName = 'tone.mp3'");
  ASSERT_FALSE(hash.empty());
  Json::Value track;
  track["title"] = "Tone";
  track["status"] = "waiting";
  const std::string serverId = Locker().Control("tracks", track)["id"].asString();
  Json::Value job;
  job["client_id"] = hash;
  job["server_id"] = serverId;
  job["status"] = "FORCE_REUPLOAD";
  Locker().Control("jobs", job);

  TraceCapture capture;
  AskAndFinish(capture);

  std::vector<Json::Value> opens = RequestsTo("/uploadzk/hollinagent");
  ASSERT_EQ(opens.size(), 1u);
  const Json::Value& fields = opens[0]["message"]["inlined"];
  EXPECT_EQ(fields["TrackDoNotRematch"].asString(), "true");
  EXPECT_EQ(fields["ServerId"].asString(), serverId);
  EXPECT_EQ(Query("select MusicUploadStatus from XFILES where MD5Hash = '" + hash + "'"), "2");
  std::string stored;
  const Json::Value state = Locker().Control("state");
  for (const Json::Value& row : state["tracks"])
    if (row["id"].asString() == serverId && row["audio_path"].isString())
      stored = ReadText(row["audio_path"].asString());
  EXPECT_TRUE(stored == ReadText(_folder.File("Music/tone.mp3"))) << stored.size() << " bytes stored";

  std::vector<Json::Value> states = RequestsTo("/upzk/uploadstate");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["message"]["state"].asString(), "STOPPED");
  EXPECT_EQ(states[0]["message"]["uploader_id"].asString(), kMachine);
  EXPECT_EQ(capture.Count("Set Upload State in UploadFE to STOPPED"), 1u);
}

}  // namespace
