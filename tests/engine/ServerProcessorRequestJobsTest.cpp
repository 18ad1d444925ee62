#include "Core/upload/ServerProcessorRequestJobs.h"

#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/upload/GetJobsRequestTaskState.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "messages/upload.pb.h"
#include "tests/engine/ScannedFixtureLibrary.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using wireless_pellis_zephrin::GetJobsRequest;


// Stands in for the music upload: keeps every request it gets.
class UploadQueue : public ProcessorWithTaskQueue {
 public:
  UploadQueue() : ProcessorWithTaskQueue("ServerProcessorMusicUpload", 1, 4096) {}

  std::vector<std::unique_ptr<MusicUploadRequest>> Take() {
    std::lock_guard<std::mutex> lock(_mutex);
    return std::move(_taken);
  }

 protected:
  void ProcessTask(TaskState* task) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _taken.emplace_back(static_cast<MusicUploadRequest*>(task));
  }

 private:
  std::mutex _mutex;
  std::vector<std::unique_ptr<MusicUploadRequest>> _taken;
};

// The jobs processor over a real file database that scanned copies of the
// media fixtures, against the local service.
class ServerProcessorRequestJobsTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    Locker().Control("jobs", Json::Value(), "DELETE");
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 7, 500);
    ASSERT_NO_FATAL_FAILURE(StartScannedFixtureLibrary(_folder.File("Music"), _folder.File("db"),
                                                       {"tone.mp3", "tone.flac", "aac-tagged.m4a"}, _fileServer));
    _uploads.reset(new UploadQueue());
    ASSERT_TRUE(_uploads->Initialize());
    ASSERT_TRUE(_uploads->Startup());
    StartJobs();
  }

  void TearDown() override {
    StopJobs();
    for (Processor* processor : {static_cast<Processor*>(_uploads.get()), static_cast<Processor*>(_fileServer.get())}) {
      if (processor == nullptr) continue;
      processor->Shutdown();
      processor->WaitShutdownCompletion();
    }
    _uploads.reset();
    _fileServer.reset();
    TheConfig->SetSharedMusicFolders(QelFilePathList());
  }

  // A new jobs processor, as an engine start makes it.
  void StartJobs() {
    StopJobs();
    _jobs.reset(new ServerProcessorRequestJobs(_uploads.get(), _fileServer.get()));
    ASSERT_TRUE(_jobs->Initialize());
    ASSERT_TRUE(_jobs->Startup());
  }
  void StopJobs() {
    if (!_jobs) return;
    _jobs->Shutdown();
    _jobs->WaitShutdownCompletion();
    _jobs.reset();
  }

  // Queues a jobs request as the status check does and waits until it and
  // the uploads it queued are handled, calling `whileWaiting` meanwhile; the
  // number of jobs requests the service got for it.
  size_t Ask(bool busy, bool force, const std::function<void()>& whileWaiting = nullptr) {
    size_t before = JobsRequests();
    auto* request = new GetJobsRequest();
    request->set_uploader_id("machine-0042");
    EXPECT_TRUE(_jobs->QueueTask(
        new GetJobsRequestTaskState(ServiceAddresses::Get("GetJobsUrl"), 0, request, false, busy, force), true, false));
    EXPECT_TRUE(WaitFor([&] {
      if (whileWaiting) whileWaiting();
      return _jobs->TasksInProgress() == 0 && _uploads->TasksInProgress() == 0;
    }));
    return JobsRequests() - before;
  }

  size_t JobsRequests() {
    size_t count = 0;
    for (const Json::Value& request : Requests()) count += request["path"].asString() == "/upzk/getjobs";
    return count;
  }

  static void AddJob(const std::string& clientId, const std::string& serverId, const char* status) {
    Json::Value job(Json::objectValue);
    job["client_id"] = clientId;
    job["server_id"] = serverId;
    job["status"] = status;
    Locker().Control("jobs", job);
  }

  // Content hash by file name.
  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> hashes;
    Query("select DisplayName, MD5Hash from XFILES where IsFolder = 0",
          [&](sqlite3_stmt* row) { hashes[Text(row, 0)] = Text(row, 1); });
    return hashes;
  }

  // "server id/status" of every row of the hash.
  std::string ServerIds(const std::string& hash) {
    std::string rows;
    Query("select ServerId, MusicUploadStatus from XFILES where MD5Hash = '" + hash + "'",
          [&](sqlite3_stmt* row) { rows += (rows.empty() ? "" : ",") + Text(row, 0) + "/" + Text(row, 1); });
    return rows;
  }

  void Exec(const std::string& sql) {
    Query(sql, [](sqlite3_stmt*) {});
  }

  TempFolder _folder;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<UploadQueue> _uploads;
  std::unique_ptr<ServerProcessorRequestJobs> _jobs;

 private:
  static std::string Text(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  template <class Each>
  void Query(const std::string& sql, Each each) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((_folder.File("db") + "/ServerDatabase.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) each(statement);
    EXPECT_EQ(step, SQLITE_DONE) << sql;
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

// After an answer without jobs an idle client asks again only a day later,
// or when the request is forced or the client has become busy; a busy client
// that got no jobs does not become dormant.
TEST_F(ServerProcessorRequestJobsTest, AnIdleClientToldNoJobsStaysDormantForADay) {
  QelMonotonicClock::DriveForTests();
  struct Case {
    const char* name;
    bool firstBusy;
    int64_t laterSeconds;
    bool secondBusy;
    bool secondForce;
    size_t secondSent;
  } cases[] = {
      {"idle, at once", false, 0, false, false, 0},
      {"idle, a second short of a day", false, 86399, false, false, 0},
      {"idle, a day later", false, 86400, false, false, 1},
      {"idle, forced", false, 0, false, true, 1},
      {"idle, then busy", false, 0, true, false, 1},
      {"busy", true, 0, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartJobs();
    TraceCapture capture;
    EXPECT_EQ(Ask(c.firstBusy, false), 1u) << "a new processor asks at once";
    EXPECT_EQ(capture.Count("ServerProcessorRequestJobs - No jobs to perform"), 1u);
    QelMonotonicClock::AdvanceForTests(c.laterSeconds * 1000);
    EXPECT_EQ(Ask(c.secondBusy, c.secondForce), c.secondSent);
    EXPECT_EQ(capture.Count("ServerProcessorRequestJobs - Uploading or Dormant (0)"), 1u - c.secondSent);
  }
  // A request that is sent ends the dormancy: after jobs it did not skip,
  // the next unforced request goes out.
  StartJobs();
  EXPECT_EQ(Ask(false, false), 1u);
  AddJob(Hashes()["tone.mp3"], "S-forced", "FORCE_REUPLOAD");
  EXPECT_EQ(Ask(false, true), 1u);
  EXPECT_EQ(_uploads->Take().size(), 1u);
  EXPECT_EQ(Ask(false, false), 1u);
}

// Every job's server id is stored with the status "ready to upload"; the
// tracks the database knows and has selected go to the music upload, a
// forced one not to be matched again. A busy client takes only the forced
// jobs and passes over the others without a word.
TEST_F(ServerProcessorRequestJobsTest, JobsStoreServerIdsAndQueueUploads) {
  std::map<std::string, std::string> hashes = Hashes();
  ASSERT_EQ(hashes.size(), 3u);
  const std::string forced = hashes["tone.mp3"];
  const std::string requested = hashes["tone.flac"];
  const std::string unselected = hashes["aac-tagged.m4a"];
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    StartJobs();
    Locker().Control("jobs", Json::Value(), "DELETE");
    Exec("update XFILES set ServerId = '', MusicUploadStatus = 2, MusicUploadSelected = 1");
    Exec("update XFILES set MusicUploadSelected = 0 where MD5Hash = '" + unselected + "'");
    AddJob(forced, "S-forced", "FORCE_REUPLOAD");
    AddJob("no-such-track", "S-unknown", "UPLOAD_REQUESTED");
    AddJob(requested, "S-requested", "UPLOAD_REQUESTED");
    AddJob(unselected, "S-unselected", "UPLOAD_REQUESTED");

    TraceCapture capture;
    ASSERT_EQ(Ask(busy, false), 1u);
    EXPECT_EQ(ServerIds(forced), "S-forced/0");
    EXPECT_EQ(ServerIds(requested), busy ? "/2" : "S-requested/0");
    EXPECT_EQ(ServerIds(unselected), busy ? "/2" : "S-unselected/0");

    std::vector<std::unique_ptr<MusicUploadRequest>> uploads = _uploads->Take();
    ASSERT_EQ(uploads.size(), busy ? 1u : 2u);
    for (size_t i = 0; i < uploads.size(); ++i) {
      const MusicUploadRequest& upload = *uploads[i];
      EXPECT_EQ(upload.file->Music().md5Hash, i == 0 ? forced : requested);
      EXPECT_EQ(upload.file->Music().serverId, i == 0 ? "S-forced" : "S-requested");
      EXPECT_EQ(upload.trackDoNotRematch, i == 0);
      EXPECT_EQ(upload.attemptsLeft, 3);
      EXPECT_EQ(upload.retryDelaySeconds, 7);
      EXPECT_TRUE(upload.sessionUrl.empty());
      EXPECT_TRUE(upload.uploadUrl.empty());
    }
    EXPECT_EQ(capture.Count("ServerProcessorRequestJobs - Skipping unknown track no-such-track"), busy ? 0u : 1u);
    EXPECT_EQ(capture.Count("Skipping unselected track " + unselected), busy ? 0u : 1u);
    EXPECT_EQ(capture.Count("All jobs were skipped"), 0u);
    EXPECT_EQ(Ask(false, false), 1u) << "not dormant";
    _uploads->Take();
  }
}

// When every job is skipped the client becomes dormant, even a busy one.
TEST_F(ServerProcessorRequestJobsTest, AllJobsSkippedMakesTheClientDormant) {
  std::string unselected = Hashes()["tone.mp3"];
  Exec("update XFILES set MusicUploadSelected = 0 where MD5Hash = '" + unselected + "'");
  AddJob("no-such-track", "S-unknown", "FORCE_REUPLOAD");
  AddJob(unselected, "S-unselected", "FORCE_REUPLOAD");
  TraceCapture capture;
  ASSERT_EQ(Ask(true, false), 1u);
  EXPECT_EQ(capture.Count("ServerProcessorRequestJobs - All jobs were skipped"), 1u);
  EXPECT_TRUE(_uploads->Take().empty());
  EXPECT_EQ(ServerIds(unselected), "S-unselected/0") << "stored all the same";
  EXPECT_EQ(Ask(false, false), 0u);
}

// A reply that does not parse neither starts an upload nor makes the client
// dormant; one that ordered an upload pause is sent again after it.
TEST_F(ServerProcessorRequestJobsTest, BrokenRepliesAndPauses) {
  ExpectedErrors broken({"Can't parse message of type", "failed to parse response",
                         "Assertion failure <clientPolicy.has_retry_in_minutes()>", "Servers returned error 404",
                         "Failed with code 2"});
  AddJob(Hashes()["tone.mp3"], "S-forced", "FORCE_REUPLOAD");
  struct Case {
    const char* name;
    const char* rule;
    const char* logged;
    size_t sent;
    size_t uploads;
  } cases[] = {
      {"garbage", R"({"path": "/upzk/getjobs", "times": 1, "status": 200, "body_hex": "ffffffff"})",
       "ServerProcessorMetadataUpload failed to parse response", 1, 0},
      {"cut short", R"({"path": "/upzk/getjobs", "times": 1, "truncate_reply": 12})",
       "ServerProcessorMetadataUpload failed to parse response", 1, 0},
      {"a job without its fields",
       // A GETJOBS_RESPONSE holding one TracksToUpload without its fields.
       R"({"path": "/upzk/getjobs", "times": 1, "status": 200, "body_hex": "08053a040a001001"})",
       "ServerProcessorMetadataUpload failed to parse response", 1, 0},
      {"a pause of no length", R"({"path": "/upzk/getjobs", "times": 1, "policy": {"pause_uploads": true}})",
       "Assertion failure <clientPolicy.has_retry_in_minutes()>", 2, 1},
      {"not found", R"({"path": "/upzk/getjobs", "times": 1, "status": 404})", "Servers returned error 404", 1, 0},
  };
  // The back-off before a request is sent again passes at once.
  QelMonotonicClock::DriveForTests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartJobs();
    AddRule(c.rule);
    TraceCapture capture;
    size_t backOffs = 0;
    EXPECT_EQ(Ask(false, false,
                  [&] {
                    if (capture.Count("processWyreformMessage retrying in") == backOffs) return;
                    ++backOffs;
                    QelMonotonicClock::AdvanceForTests(60 * 1000);
                  }),
              c.sent);
    EXPECT_EQ(capture.Count(c.logged), 1u);
    EXPECT_EQ(_uploads->Take().size(), c.uploads);
    EXPECT_EQ(capture.Count("No jobs to perform"), 0u);
    EXPECT_EQ(Ask(false, false), 1u) << "not dormant";
    _uploads->Take();
  }
  TheConfig->SetServerUploadPauseSeconds(0);
}

}  // namespace
