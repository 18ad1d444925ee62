#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackIdsProcessor.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/download/PersistentDownloadQueueRequest.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/ServerProcessorMusicRevisionUpload.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorRequestJobs.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "app/records/PeerSignals.h"
#include "app/records/StatusEvent.h"
#include "messages/upload.pb.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/library/ScanTestFiles.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerService.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using wireless_pellis_zephrin::OverrideConfigValue;

// Waits until the processor has taken and finished every task queued to it
// (a held one keeps one in progress).
void WaitTaken(ProcessorWithTaskQueue& processor, int inProgress = 0) {
  ASSERT_TRUE(WaitFor([&] { return processor.TasksInProgress() == inProgress; })) << processor.Name();
}

// Holds the processor's worker on a task of its own, so it counts as busy.
template <class Keeper>
void MakeBusy(Keeper& processor) {
  size_t kept = processor.KeptTasks().size();
  processor.Hold();
  ASSERT_TRUE(processor.QueueTask(new MusicRevisionUploadRequest(100), false, false));
  ASSERT_TRUE(WaitFor([&] { return processor.KeptTasks().size() == kept + 1; })) << processor.Name();
}

std::unique_ptr<LockerService> gLocker;
std::string gLockerFolder;

// The tree's requests to the service go to the local one, which answers
// without asking for the account's token.
class ServerProcessorTest : public ServerProcessorFixture {
 public:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/brellow-locker-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    gLockerFolder = pattern;
    for (const char* folder : {"/program", "/database"}) mkdir((gLockerFolder + folder).c_str(), 0700);
    gLocker.reset(new LockerService());
    ASSERT_TRUE(gLocker->Start(gLockerFolder + "/state", gLockerFolder + "/database", gLockerFolder + "/program"))
        << gLocker->Error();
    Json::Value settings(Json::objectValue);
    settings["require_bearer"] = false;
    gLocker->Control("settings", settings);
  }
  static void TearDownTestSuite() {
    if (gLocker) gLocker->Stop();
    gLocker.reset();
    std::error_code error;
    std::filesystem::remove_all(gLockerFolder, error);
  }

 protected:
  ServerProcessorTest() {
    _config._configFolder = QelFilePath((gLockerFolder + "/program").c_str());
    for (const char* key : {"UploadStateUrl", "GetJobsUrl", "ClientStateUrl"}) {
      std::string path = ServiceAddresses::Default(key);
      path = path.substr(path.find("/upzk/"));
      _config.SetOverrideConfigString(key, "", gLocker->HttpsUrl() + path, OverrideConfigValue::HIGH_PRIORITY);
    }
    _firstRequest = LastRequest();
  }

  // The service's rows of requests to `path` since the test or the last
  // Restart began.
  std::vector<Json::Value> ServiceRequests(const std::string& path) {
    std::vector<Json::Value> found;
    for (const Json::Value& request : gLocker->Control("requests?since=" + std::to_string(_firstRequest)))
      if (request["path"].asString() == path) found.push_back(request);
    return found;
  }
  void RestartRequestLog() { _firstRequest = LastRequest(); }

 private:
  static int64_t LastRequest() {
    int64_t last = 0;
    for (const Json::Value& request : gLocker->Control("requests?since=0"))
      last = std::max<int64_t>(last, request["id"].asInt64());
    return last;
  }

  int64_t _firstRequest;
};

// The revisions not yet uploaded go to the upload requests at start, in
// order: revision 2 has nothing to send, revision 3 keeps them busy sending
// its track to a service that never answers, and a revision closed later
// waits behind it.
TEST_F(ServerProcessorTest, RevisionsReachTheUploadPipeline) {
  CreateDatabase();
  AddRevision(1, true);
  AddRevision(2, false);
  AddRevision(3, false);
  AddTrack(Track("waiting-in-3", 0, 3));
  Exec("update XFILES set ServerId = 'server-3' where MD5Hash = 'waiting-in-3'");
  TraceCapture capture;
  Start(Quiet());
  ServerProcessorUploadRequests& uploadRequests = *_server->GetUploadRequests();
  WaitTaken(uploadRequests, 1);
  EXPECT_EQ(capture.Count("No Additions for Revision 2"), 1u);
  EXPECT_EQ(QueryRows("select Revision from REVISIONS where Uploaded = 0"), "3");

  PeerSignals::revisionClosed.Emit(4);
  PeerSignals::metadataUploaded.Emit(3);
  Drain();
  WaitTaken(uploadRequests, 2);
  WaitTaken(*_server->GetMusicRevisionUpload());
  WaitTaken(*_server->GetMusicUpload());
  auto uploads = MusicUpload().KeptTasksOf<MusicUploadRequest>();
  ASSERT_EQ(uploads.size(), 1u) << "the audio of revision 3";
  EXPECT_EQ(uploads[0]->file->Music().md5Hash, "waiting-in-3");
  EXPECT_EQ(capture.Count("Uploading new revision 4"), 1u);
}

// A revision that finds the upload-requests queue full is not lost: it stays
// marked as not uploaded and the next start queues it.
TEST_F(ServerProcessorTest, AFullUploadRequestsQueueLeavesTheRevisionForLater) {
  CreateDatabase();
  AddRevision(7, false);
  // Its track keeps the upload requests busy.
  AddTrack(Track("waiting-in-7", 0, 7));
  _config.SetTraceLevel(0);
  TraceCapture sending;
  Start(Quiet());
  ServerProcessorUploadRequests& uploadRequests = *_server->GetUploadRequests();
  ASSERT_TRUE(WaitFor([&] { return sending.Count("Sending Metadata Update for Revision 7") == 1; }));
  for (int i = 0; i < 4096; ++i)
    ASSERT_TRUE(uploadRequests.QueueTask(new MusicRevisionUploadRequest(100), false, false));

  TraceCapture capture;
  AddRevision(8, false);
  PeerSignals::revisionClosed.Emit(8);
  Drain();
  EXPECT_EQ(capture.Count("Upload requests queue full: revision 8 waits for a later pass"), 1u);
  EXPECT_EQ(QueryInt("select Uploaded from REVISIONS where Revision = 8"), 0);

  // With the track settled meanwhile, both revisions go through.
  Stop();
  Exec("update XFILES set MusicUploadStatus = 1");
  TraceCapture restarted;
  Start(Quiet());
  WaitTaken(*_server->GetUploadRequests());
  EXPECT_EQ(restarted.Count("No Additions for Revision 7"), 1u);
  EXPECT_EQ(restarted.Count("No Additions for Revision 8"), 1u);
  EXPECT_EQ(QueryRows("select Revision from REVISIONS where Uploaded = 0"), "");
}

// The file server scans a small music tree: its revision reaches the upload
// requests, and its parse attempts are recorded and completed.
TEST_F(ServerProcessorTest, AScannedMusicTreeFlowsThroughTheTree) {
  std::string music = _folder.File("Music");
  ASSERT_TRUE(scantest::MakeFolder(music));
  for (uint32_t seed = 1; seed <= 3; ++seed)
    ASSERT_TRUE(scantest::WriteTrack(music + "/track" + std::to_string(seed) + ".mp3", seed));
  // A name that is no UTF-8 text is left out, with a warning.
  ASSERT_TRUE(scantest::WriteTrack(music + "/\xc3\x28.mp3", 4));
  _config.SetMusicFilesSharing(0);
  QelFilePathList roots;
  roots.emplace_back(music.c_str());
  _config.SetSharedMusicFolders(roots);

  TraceCapture capture;
  Start(Quiet());
  ASSERT_TRUE(WaitFor([&] { return _config.GetFirstScanComplete(); }));
  // The scan's revision is being sent.
  ServerProcessorUploadRequests& uploadRequests = *_server->GetUploadRequests();
  ASSERT_TRUE(WaitFor([&] { return uploadRequests.TasksInProgress() >= 1; }));
  Drain();
  EXPECT_EQ(QueryRows("select FileHandle from XFILES where IsFolder = 0 order by FileHandle"),
            "track1.mp3,track2.mp3,track3.mp3");
  EXPECT_EQ(capture.Count("skipped: its name is not valid UTF-8"), 1u);
  EXPECT_EQ(QueryInt("select count(*) from PROCESSINGATTEMPTS"), 0) << "every parse completed";

  // While that goes on, the check leaves the waiting tracks alone.
  RunOnServerThread([this] { _server->OnGetStatus(false); });
  EXPECT_EQ(capture.Count("due to missing serverId"), 0u);
  WaitTaken(*_server->GetRequestJobs());
  EXPECT_EQ(ServiceRequests("/upzk/getjobs").size(), 1u);
  for (const auto& record : capture.Records())
    if (record.level == 3) ADD_FAILURE() << record.message;
}

// One status check, by what waits and what is busy.
TEST_F(ServerProcessorTest, StatusCheck) {
  // A check while downloading starts the download queue, which finds no
  // download folder set in this fixture.
  ExpectedErrors noDownloadFolder("The download folder <> is no absolute path");
  enum Busy { NONE, MUSIC_REVISION_UPLOAD, MUSIC_UPLOAD, UPLOAD_REQUESTS };
  struct Case {
    const char* name;
    bool firstScanComplete;
    bool downloadMusic;
    bool waitingTracks;
    Busy busy;
    size_t uploadsQueued;
    size_t uploadStates;
    size_t jobs;
    bool jobsBusy;
  } cases[] = {
      {"before the first scan", false, true, true, NONE, 0, 0, 0, false},
      {"idle, nothing waiting", true, false, false, NONE, 0, 0, 1, false},
      {"idle, nothing waiting, downloading", true, true, false, NONE, 0, 0, 1, true},
      {"idle, tracks waiting", true, false, true, NONE, 1, 1, 1, true},
      {"music revision upload busy", true, false, true, MUSIC_REVISION_UPLOAD, 0, 0, 1, false},
      {"upload requests busy", true, true, true, UPLOAD_REQUESTS, 0, 0, 1, true},
      {"music upload busy", true, false, true, MUSIC_UPLOAD, 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    CreateDatabase();
    Exec("delete from XFILES");
    if (c.waitingTracks) {
      AddTrack(Track("no-server-id"));
      AddTrack(Track("with-server-id"));
      Exec("update XFILES set ServerId = 'server-7' where MD5Hash = 'with-server-id'");
    }
    _config.SetFirstScanComplete(c.firstScanComplete);
    _config.SetDownloadMusic(c.downloadMusic);
    Start(Quiet());
    std::function<void()> release;
    if (c.busy == MUSIC_REVISION_UPLOAD) {
      // The user's pause keeps a revision in progress there.
      _config.SetUserUploadsPaused(true);
      ASSERT_TRUE(_server->GetMusicRevisionUpload()->QueueTask(new MusicRevisionUploadRequest(100), false, false));
      WaitTaken(*_server->GetMusicRevisionUpload(), 1);
    }
    if (c.busy == MUSIC_UPLOAD) {
      MakeBusy(MusicUpload());
      release = [this] { MusicUpload().Release(); };
    }
    if (c.busy == UPLOAD_REQUESTS) {
      // Sending the waiting tracks' metadata to a service that never answers.
      ASSERT_TRUE(_server->GetUploadRequests()->QueueTask(new MusicRevisionUploadRequest(1), false, false));
      WaitTaken(*_server->GetUploadRequests(), 1);
    }

    TraceCapture capture;
    RestartRequestLog();
    RunOnServerThread([this] { _server->OnGetStatus(false); });
    WaitTaken(*_server->GetMusicUpload(), c.busy == MUSIC_UPLOAD ? 1 : 0);
    WaitTaken(*_server->GetUploadState());
    WaitTaken(*_server->GetRequestJobs());

    auto uploads = MusicUpload().KeptTasksOf<MusicUploadRequest>();
    ASSERT_EQ(uploads.size(), c.uploadsQueued);
    for (const MusicUploadRequest* upload : uploads) {
      EXPECT_EQ(upload->file->Music().md5Hash, "with-server-id");
      EXPECT_EQ(upload->attemptsLeft, 3);
      EXPECT_EQ(upload->retryDelaySeconds, 5);
      EXPECT_FALSE(upload->trackDoNotRematch);
    }
    EXPECT_EQ(capture.Count("Skipped track no-server-id due to missing serverId"), c.uploadsQueued);

    std::vector<Json::Value> states = ServiceRequests("/upzk/uploadstate");
    ASSERT_EQ(states.size(), c.uploadStates);
    for (const Json::Value& state : states) {
      EXPECT_EQ(state["message"]["state"].asString(), "START") << state;
      EXPECT_EQ(state["message"]["uploader_id"].asString(), kMachineIdentifier);
    }
    std::vector<Json::Value> jobs = ServiceRequests("/upzk/getjobs");
    ASSERT_EQ(jobs.size(), c.jobs);
    for (const Json::Value& job : jobs) EXPECT_EQ(job["message"]["uploader_id"].asString(), kMachineIdentifier);

    // The service had no jobs: an idle client does not ask again at the
    // next check, a busy one does (a check that queued uploads changed
    // what is busy).
    if (c.jobs > 0 && c.uploadsQueued == 0) {
      RestartRequestLog();
      RunOnServerThread([this] { _server->OnGetStatus(false); });
      WaitTaken(*_server->GetRequestJobs());
      EXPECT_EQ(ServiceRequests("/upzk/getjobs").size(), c.jobsBusy ? 1u : 0u);
    }
    if (release) release();
    _config.SetUserUploadsPaused(false);
  }
}

// The timer runs the check after its first delay and then again one
// interval after each check, whether the first scan is complete or not.
TEST_F(ServerProcessorTest, StatusChecksRepeatAndWaitForTheFirstScan) {
  CreateDatabase();
  _config.SetFirstScanComplete(false);
  ServerProcessor::Timing timing = Quiet();
  timing.firstStatusCheckMs = 1;
  timing.statusCheckIntervalMs = 5;
  TraceCapture capture;
  Start(timing);
  ASSERT_TRUE(WaitFor([&] { return capture.Count("Event fired") >= 3; }));
  EXPECT_TRUE(ServiceRequests("/upzk/getjobs").empty());

  _config.SetFirstScanComplete(true);
  ASSERT_TRUE(WaitFor([&] { return !ServiceRequests("/upzk/getjobs").empty(); }));
  EXPECT_TRUE(ServiceRequests("/upzk/uploadstate").empty());
}

std::atomic<time_t> gNow{1700000000};
time_t TestClock() { return gNow.load(); }

TEST_F(ServerProcessorTest, AutomaticBatchStartsAtMostOncePerWindow) {
  CreateDatabase();
  _config.SetFirstScanComplete(true);
  _config.SetCurrentBatchRevision(0);
  ServerProcessor::Timing timing = Quiet();
  timing.wallClock = &TestClock;
  Start(timing);

  struct Step {
    int secondsLater;
    int revision;
    int batch;
  } steps[] = {{0, 5, 5}, {30, 6, 5}, {30, 7, 7}, {59, 8, 7}};
  for (const Step& step : steps) {
    gNow += step.secondsLater;
    _config.SetMusicFilesUploaded(3);
    PeerSignals::autoSyncStarting.Emit(step.revision);
    Drain();
    EXPECT_EQ(_config.GetCurrentBatchRevision(), step.batch) << "revision " << step.revision;
    EXPECT_EQ(_config.GetMusicFilesUploaded(), step.batch == step.revision ? 0 : 3);
  }
}

TEST_F(ServerProcessorTest, AutomaticBatchWaitsForTheFirstScanAndACompleteBatch) {
  CreateDatabase();
  // One track of the current batch is still pending.
  AddTrack(Track("pending", 0, 3));
  _config.SetCurrentBatchRevision(1);
  _config.SetFirstScanComplete(true);
  Start(Quiet());
  PeerSignals::autoSyncStarting.Emit(4);
  Drain();
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 1);

  Exec("update XFILES set MusicUploadStatus = 2");
  _config.SetFirstScanComplete(false);
  PeerSignals::autoSyncStarting.Emit(4);
  Drain();
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 1);

  _config.SetFirstScanComplete(true);
  PeerSignals::autoSyncStarting.Emit(4);
  Drain();
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 4);
}

// The hourly pass removes a file only when the service holds it and it is
// unchanged on disk since.
TEST_F(ServerProcessorTest, DeleteAfterUploadPass) {
  CreateDatabase();
  struct File {
    const char* name;
    int status;
    bool changedSince;
    bool deleted;
  } files[] = {
      {"uploaded.mp3", 2, false, true},
      {"matched.mp3", 1, false, true},
      {"changed.mp3", 2, true, false},
      {"waiting.mp3", 0, false, false},
  };
  for (const File& file : files) {
    std::string path = _folder.File(file.name);
    std::ofstream(path) << "audio";
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    AddTrack(Track(file.name, file.status).MarkedDeleteAfterUpload().At(0, path).OnDisk(info.st_size, info.st_mtime));
    if (file.changedSince) std::ofstream(path, std::ios::app) << " and more";
  }
  // Old enough: the update trigger would stamp the rows with the time now.
  Exec("drop trigger update_last_modified_time; update XFILES set RowLastModified = datetime('NOW', '-8 days')");
  Start(Quiet());

  {
    TraceCapture capture;
    RunOnServerThread([this] { _server->OnDeleteAfterUpload(); });
    EXPECT_EQ(capture.Count("Searching for expired delete after upload files to delete"), 0u) << "switched off";
    for (const File& file : files) EXPECT_EQ(access(_folder.File(file.name).c_str(), F_OK), 0) << file.name;
  }

  _config.SetOverrideConfigBool("EnableDeleteAfterUpload", false, true, 300);
  TraceCapture capture;
  RunOnServerThread([this] { _server->OnDeleteAfterUpload(); });
  EXPECT_EQ(capture.Count("Searching for expired delete after upload files to delete"), 1u);
  for (const File& file : files) {
    EXPECT_EQ(access(_folder.File(file.name).c_str(), F_OK) != 0, file.deleted) << file.name;
    EXPECT_EQ(capture.Count("Successfully deleted file " + _folder.File(file.name)), file.deleted ? 1u : 0u);
  }
}

// Processing attempts reach the file database through the server
// processor, also for an unknown kind of attempt or a path that is no text.
TEST_F(ServerProcessorTest, ProcessingAttemptsAreRecordedUntilCompleted) {
  Start(Quiet());
  struct Case {
    StatusEvent::EventType type;
    const char* path;
    const char* recorded;
  } cases[] = {
      {StatusEvent::PARSE, "/music/a.mp3", "hash|/music/a.mp3|0|1"},
      {StatusEvent::UPLOAD_SAMPLE, "/music/a.mp3", "hash|/music/a.mp3|1|1"},
      {StatusEvent::UPLOAD_TRACK, "/music/a.mp3", "hash|/music/a.mp3|2|1"},
      {static_cast<StatusEvent::EventType>(7), "/music/a.mp3", "hash|/music/a.mp3|0|1"},
      {StatusEvent::PARSE, "/music/\xff\xfe.mp3", "hash||0|1"},
  };
  ExpectedErrors refused({"Unexpected type 7", "Invalid UTF-8 string", "Assertion failure <(look_ahead_len > 0)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    TraceCapture capture;
    {
      StatusEvent event(c.type, QelFilePath(c.path, -1, true), "hash", "", "", "");
      Drain();
      EXPECT_EQ(QueryRows("select Md5Hash, AbsolutePath, Type, Attempts from PROCESSINGATTEMPTS"), c.recorded);
    }
    Drain();
    EXPECT_EQ(QueryInt("select count(*) from PROCESSINGATTEMPTS"), 0);
  }
}

// A server processor whose child of the given name fails to start.
class FailingServerProcessor : public ServerProcessor {
 public:
  FailingServerProcessor(const ServerProcessor::Timing& timing, const std::string& failing)
      : ServerProcessor(timing), _failing(failing) {}

 protected:
  bool StartupChild(Processor& child) override {
    if (child.Name() == _failing) return false;
    return ServerProcessor::StartupChild(child);
  }

 private:
  std::string _failing;
};

TEST_F(ServerProcessorTest, AChildThatFailsToStartLeavesNothingRunning) {
  const struct {
    const char* child;
    const char* failureText;
  } cases[] = {
      {"FileServer", "ServerProcessor::Initialize(): FAILED to Startup() FileServer"},
      {"AnalyticsProcessor", "Failed to Startup() AnalyticsProcessor"},
      {"ServerProcessorUploadSampleRequests", "Failed to Startup() ServerProcessorUploadSampleRequests"},
      {"ServerProcessorUploadState", "Failed to Startup() ServerProcessorUploadState"},
      {"ServerProcessorMusicUpload", "Failed to Startup() ServerProcessorMusicUpload"},
      {"ServerProcessorUploadRequests", "Failed to Startup() ServerProcessorUploadRequests"},
      {"ServerProcessorMusicRevisionUpload", "Failed to Startup() ServerProcessorMusicRevisionUpload"},
      {"ServerProcessorRequestJobs", "Failed to Startup() ServerProcessorRequestJobs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    ExpectedErrors failed(c.failureText);
    TraceCapture capture;
    {
      FailingServerProcessor server(Quiet(), c.child);
      EXPECT_FALSE(server.Initialize());
      EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore);
    }
    EXPECT_EQ(capture.Count(c.failureText), 1u);
    EXPECT_EQ(capture.Count("to Startup()"), 1u) << "nothing after the failure is created";
  }
}

// Without downloads the engine still runs.
TEST_F(ServerProcessorTest, ADownloadProcessorThatFailsToStartLeavesTheRestRunning) {
  const struct {
    const char* child;
    bool exportRuns;
    bool downloadRuns;
  } cases[] = {
      {"ExportTrackIdsProcessor", false, false},
      {"DownloadProcessor", true, false},
      {"PersistentDownloadQueueProcessor", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    Stop();
    ExpectedErrors failed(std::string("Failed to Startup() ") + c.child);
    TraceCapture capture;
    Start(Quiet(), new FailingServerProcessor(Quiet(), c.child));
    EXPECT_EQ(capture.Count(std::string("Failed to Startup() ") + c.child), 1u);
    EXPECT_EQ(_server->GetExportTrackIds() != nullptr, c.exportRuns);
    EXPECT_EQ(_server->GetDownload() != nullptr, c.downloadRuns);
    EXPECT_EQ(_server->GetPersistentDownloadQueue(), nullptr);
    EXPECT_NE(_server->GetRequestJobs(), nullptr);
  }
}

// Downloads recorded before the last stop resume at start: the queue runs
// and, with nothing left to fetch and no listing running, ends downloading.
TEST_F(ServerProcessorTest, RecordedDownloadsResumeAtStart) {
  _config.SetDownloadPath(QelUtf8String(DatabaseFolder().c_str()));
  _config.SetExportMusic(false);
  for (bool downloadMusic : {false, true}) {
    SCOPED_TRACE(downloadMusic);
    Stop();
    _config.SetDownloadMusic(downloadMusic);
    TraceCapture capture;
    Start(Quiet());
    PersistentDownloadQueueProcessor& queue = *_server->GetPersistentDownloadQueue();
    ASSERT_TRUE(WaitFor([&] { return queue.TasksInProgress() == 0; }));
    EXPECT_EQ(capture.Count("PersistentDownloadQueueProcessor::ProcessTask(): Finished with the download"),
              downloadMusic ? 1u : 0u);
    EXPECT_FALSE(_config.GetDownloadMusic());
  }
}

}  // namespace
