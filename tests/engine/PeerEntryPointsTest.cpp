/*
 * Drives the engine's entry points PeerStart, PeerShutdown and PeerSetCallback in one engine
 * process shared by the suite. SetUp fixes the trace level, user, music source and machine
 * identifier, and points three service addresses at a loopback port nothing listens on. TearDown
 * shuts the engine down and expects the thread count to return to the value SetUp saw. A
 * suite-wide CountingCallback tallies start and stop notices, and tests read the differences from
 * the values SetUp saved. The capacity helpers keep each task-queue processor's workers busy, then
 * count how many more tasks its queue accepts before refusing.
 */
#include "Core/AppProcessor.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/upload/GetJobsRequestTaskState.h"
#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/SampleUploadRequest.h"
#include "Core/upload/ServerProcessorMusicRevisionUpload.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorRequestJobs.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "app/library/TextHash.h"
#include "messages/upload.pb.h"
#include "tests/engine/EngineProcess.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUsername[] = "listener@example.com";
const char kMachineIdentifier[] = "machine-0042";

class PeerEntryPointsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    // One callback serves the whole suite, so tests compare counts against the baseline SetUp
    // records rather than against zero.
    PeerSetCallback(&_callback);
  }

  void SetUp() override {
    // The engine re-applies the stored trace level at start; the tests read
    // its debug records too.
    TheConfig->SetTraceLevel(0);
    TheConfig->SetUsername(QelUtf8String(kUsername));
    TheConfig->SetMusicFilesSharing(1);
    TheConfig->SetFirstScanComplete(false);
    SetMachineIdentifier(kMachineIdentifier);
    // What the engine tells the service (the upload state after the last
    // upload, say) goes to a loopback port nothing listens on.
    for (const char* key : {"UploadStateUrl", "GetJobsUrl", "ClientStateUrl"}) {
      std::string path = ServiceAddresses::Default(key);
      path = path.substr(path.find("/upzk/"));
      TheConfig->SetOverrideConfigString(key, "", "https://127.0.0.1:9" + path, 400);
    }
    _started = _callback.started;
    _stopped = _callback.stopped;
    // Counted after the previous test's engine has been shut down. It is the baseline TearDown and
    // the tests compare against.
    _threadsBefore = ThreadCount();
  }

  void TearDown() override {
    PeerShutdown();
    // Shutting down here also covers tests that leave the engine running. The thread count must
    // then come back to the SetUp baseline.
    EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore) << "an engine thread is left";
  }

  // As "-m" on the command line sets it.
  static void SetMachineIdentifier(const char* identifier) {
    std::vector<const char*> argv = {"brellow", "-m", identifier};
    // parseCommandLine takes a mutable argv, so the constant strings are cast. argv[0] stands for
    // the program name and the count is 3.
    TheConfig->parseCommandLine(3, const_cast<char**>(argv.data()));
  }

  // These are differences since SetUp, because the shared callback keeps counting across tests.
  int Started() const { return _callback.started - _started; }
  int Stopped() const { return _callback.stopped - _stopped; }

  static CountingCallback _callback;
  int _started = 0;
  int _stopped = 0;
  int _threadsBefore = 0;
};

CountingCallback PeerEntryPointsTest::_callback;

TEST_F(PeerEntryPointsTest, StartNeedsAMachineIdentifier) {
  ExpectedErrors refused({"machineIdentifier is a required setting", "App processor FAILED TO INITIALIZE"});
  TheConfig->SetMachineIdentifier(QelUtf8String(""));
  TraceCapture capture;
  // A refused start returns -1, gives one stop notice and no start notice, and must leave no
  // thread behind.
  EXPECT_EQ(PeerStart(), -1);
  EXPECT_EQ(capture.Count("machineIdentifier is a required setting for the Peer to start"), 1u);
  EXPECT_EQ(capture.Count(">>>>>>> App processor FAILED TO INITIALIZE <<<<<<"), 1u);
  EXPECT_EQ(Started(), 0);
  EXPECT_EQ(Stopped(), 1);
  EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore);

  SetMachineIdentifier(kMachineIdentifier);
  EXPECT_EQ(PeerStart(), 0);
  EXPECT_EQ(Started(), 1);
  // A second start while running also returns 0, but only logs; the start count stays at 1.
  EXPECT_EQ(PeerStart(), 0);
  EXPECT_EQ(capture.Count("The App processor is already running."), 1u);
  EXPECT_EQ(Started(), 1);

  PeerShutdown();
  EXPECT_EQ(Stopped(), 2);
  EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore);
  // Shutdown with nothing created only logs and sends no further stop notice, so Stopped stays at
  // 2.
  PeerShutdown();
  EXPECT_EQ(capture.Count("The App processor is not created but shutdown was called."), 1u);
  EXPECT_EQ(Stopped(), 2);
}

// The log names the account and the machine only by their hashes.
TEST_F(PeerEntryPointsTest, StartLogsOnlyHashes) {
  TraceCapture capture;
  ASSERT_EQ(PeerStart(), 0);
  PeerShutdown();
  std::string expected =
      "Screen Name: " + TextHash(kUsername) + "   -  Machine Identifier: " + TextHash(kMachineIdentifier);
  EXPECT_EQ(capture.Count(expected), 1u) << expected;

  // The trace file is read as well as the captured records. Neither the plain user name nor the
  // plain identifier may appear anywhere in it.
  std::ifstream file(TheConfig->_traceFile.GetBytes());
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find(expected), std::string::npos) << "the log file";
  EXPECT_EQ(log.str().find(kUsername), std::string::npos);
  EXPECT_EQ(log.str().find(kMachineIdentifier), std::string::npos);
}

TEST_F(PeerEntryPointsTest, AMusicSourceNeverChosenBecomesNone) {
  const struct {
    int before;
    int after;
  } cases[] = {{-1, 1}, {0, 0}, {1, 1}, {4, 4}};
  for (const auto& c : cases) {
    TheConfig->SetMusicFilesSharing(c.before);
    ASSERT_EQ(PeerStart(), 0);
    PeerShutdown();
    EXPECT_EQ(TheConfig->GetMusicFilesSharing(), c.after) << c.before;
  }
}

TEST_F(PeerEntryPointsTest, WithoutACallbackStartAndStopGoOn) {
  PeerSetCallback(nullptr);
  TraceCapture capture;
  EXPECT_EQ(PeerStart(), 0);
  PeerShutdown();
  PeerSetCallback(&_callback);
  // Two records, one for the start and one for the shutdown, since neither had a callback to
  // notify; both counts stay unchanged.
  EXPECT_EQ(capture.Count("PeerCallback is NULL"), 2u);
  EXPECT_EQ(Started() + Stopped(), 0);
}

// A processor of the tree that cannot start: the engine does not start and
// nothing of it keeps running.
TEST_F(PeerEntryPointsTest, AFailedStartLeavesNothingRunning) {
  ExpectedErrors failed({"GetHandle() failed to connect", "Received NULL handle from GetHandle()",
                         "Assertion failure <false>", "INIT FAILURE", "FAILED to Startup() FileServer",
                         "App processor FAILED TO INITIALIZE"});
  QelFilePath folder = TheConfig->_databaseFolder;
  std::string notAFolder = EngineProcess::Start().Root() + "/not-a-folder";
  // A plain file where the database folder should be makes the file server fail to start, which
  // fails the whole start.
  std::ofstream(notAFolder) << "file";
  TheConfig->_databaseFolder = QelFilePath(notAFolder.c_str());
  TraceCapture capture;
  EXPECT_EQ(PeerStart(), -1);
  // Restored before the checks, so a failed expectation cannot leave later tests with the bad
  // folder.
  TheConfig->_databaseFolder = folder;
  EXPECT_EQ(capture.Count("ServerProcessor::Initialize(): FAILED to Startup() FileServer"), 1u);
  EXPECT_EQ(capture.Count(">>>>>>> App processor FAILED TO INITIALIZE <<<<<<"), 1u);
  EXPECT_EQ(Started(), 0);
  EXPECT_EQ(Stopped(), 1);
  EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore);

  EXPECT_EQ(PeerStart(), 0) << "a later start works";
}

// A loopback port nothing listens on: a request sent there that repeats
// transport failures keeps its worker in the back-off wait until shutdown.
class ClosedPort {
 public:
  // Binds to port 0 on loopback to get a free port but never listens. Connections to it are
  // refused while this socket still holds the port.
  ClosedPort() : _socket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(_socket, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // getsockname reads back the port the system chose, which becomes part of the URL.
    _url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/closed";
  }
  ~ClosedPort() { close(_socket); }
  const std::string& Url() const { return _url; }

 private:
  int _socket;
  std::string _url;
};

// With its one worker held, a service request processor queues as many
// requests as its capacity. `make` builds a request to the address given
// that repeats transport failures.
void ExpectHeldCapacity(ProcessorWithTaskQueue& processor,
                        const std::function<KorvaneWyreformWrapper*(const std::string&)>& make, int capacity) {
  SCOPED_TRACE(processor.Name());
  ClosedPort port;
  TraceCapture capture;
  // The first task occupies the single worker. Once "Retrying call to" appears for this URL, that
  // worker is in back-off and further tasks only queue.
  ASSERT_TRUE(processor.QueueTask(make(port.Url()), false, false));
  ASSERT_TRUE(WaitFor([&] { return capture.Count("Retrying call to " + port.Url()) > 0; }));
  int accepted = 0;
  // Queues until QueueTask refuses. A refused task is deleted here, so it stays the caller's to
  // free.
  for (;;) {
    KorvaneWyreformWrapper* task = make(port.Url());
    if (!processor.QueueTask(task, false, false)) {
      delete task;
      break;
    }
    ++accepted;
  }
  // accepted leaves out the first, held task, so it counts queue slots alone.
  EXPECT_EQ(accepted, capacity);
}

// The same for the upload requests, whose worker a track's metadata keeps
// in the back-off wait.
void ExpectUploadRequestsCapacity(ServerProcessorUploadRequests& processor, int capacity) {
  ClosedPort port;
  TheConfig->SetOverrideConfigString("MetadataUploadUrl", "", port.Url(), 400);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((EngineProcess::Start().DatabaseFolder() + "/ServerDatabase.db").c_str(), &db), SQLITE_OK);
  // One track row with hash 'busy-hash', which the end of this helper deletes again by that hash.
  const char* insert =
      "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
      "Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected) values (0, "
      "'/music/busy.mp3', 0, 'busy.mp3', 'music', 0, 4000, 16, 0, 1, 1, 'Busy', 'busy-hash', 0, 1)";
  EXPECT_EQ(sqlite3_exec(db, insert, nullptr, nullptr, nullptr), SQLITE_OK);
  TraceCapture capture;
  ASSERT_TRUE(processor.QueueTask(new MusicRevisionUploadRequest(0), false, false));
  // EXPECT rather than ASSERT, so the row is still deleted and the database closed if no retry is
  // seen.
  EXPECT_TRUE(WaitFor([&] { return capture.Count("Retrying call to " + port.Url()) > 0; }));
  int accepted = 0;
  for (;;) {
    auto* task = new MusicRevisionUploadRequest(0);
    if (!processor.QueueTask(task, false, false)) {
      delete task;
      break;
    }
    ++accepted;
  }
  EXPECT_EQ(accepted, capacity);
  sqlite3_exec(db, "delete from XFILES where MD5Hash = 'busy-hash'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The same for the processors whose workers the user's upload pause keeps
// on their first tasks.
template <class Task>
Task* MakeTask();
// Each builds the smallest task of its type; only how many fit in the queue matters.
template <>
MusicRevisionUploadRequest* MakeTask<MusicRevisionUploadRequest>() {
  return new MusicRevisionUploadRequest(0);
}
template <>
MusicUploadRequest* MakeTask<MusicUploadRequest>() {
  return new MusicUploadRequest(std::unique_ptr<XFile>(new XFile), MusicUploadRequest::kAttempts, "", "", 5, false);
}
template <>
SampleUploadRequest* MakeTask<SampleUploadRequest>() {
  return new SampleUploadRequest(wireless_pellis_zephrin::SignedChallengeInfo(), 0);
}

template <class Task>
void ExpectPausedCapacity(ProcessorWithTaskQueue& processor, int threads, int capacity) {
  SCOPED_TRACE(processor.Name());
  // While uploads are paused, workers stay on the first task they take; the pause is lifted at the
  // end.
  TheConfig->SetUserUploadsPaused(true);
  int accepted = 0;
  auto fill = [&] {
    for (;;) {
      Task* task = MakeTask<Task>();
      if (!processor.QueueTask(task, false, false)) {
        delete task;
        return;
      }
      ++accepted;
    }
  };
  fill();
  // The workers take their first tasks during the fill or after it, when a
  // busy machine gets round to them; each makes room for one more.
  auto taken = [&] { return accepted - static_cast<int>(processor.QueueLength()); };
  // Waits until every worker holds a task. Each taken task frees a slot, which the second fill
  // then claims.
  EXPECT_TRUE(WaitFor([&] { return taken() >= threads; })) << "the workers took their first tasks";
  fill();
  // accepted counts both fills, and subtracting the workers' tasks leaves the queue capacity: 4100
  // − 4 = 4096.
  EXPECT_EQ(accepted - threads, capacity);
  TheConfig->SetUserUploadsPaused(false);
}

TEST_F(PeerEntryPointsTest, TheRunningTreeAndItsShutdown) {
  // The empty sample requests that fill the queue name no file; the
  // requests sent to a closed port fail until the shutdown.
  ExpectedErrors declared({"failed to readXFile", "curl_easy_perform failed with 7", "/closed?version=1 failed with",
                           "Failed with code 2"});
  ASSERT_EQ(PeerStart(), 0);
  // AppProcessor, ServerProcessor, FileServer and AnalyticsProcessor, and the
  // task-queue processors below; the file server may add its change monitor.
  EXPECT_GE(ThreadCount() - _threadsBefore, 4 + 4 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1);

  ServerProcessor& server = *TheAppProcessor->GetServerProcessor();
  std::vector<std::string> names;
  for (Processor* child : server.Children()) names.push_back(child->Name());
  const std::vector<std::string> table = {"FileServer",
                                          "AnalyticsProcessor",
                                          "ServerProcessorUploadSampleRequests",
                                          "ServerProcessorUploadState",
                                          "ServerProcessorMusicUpload",
                                          "ServerProcessorUploadRequests",
                                          "ServerProcessorMusicRevisionUpload",
                                          "ServerProcessorRequestJobs",
                                          "ExportTrackIdsProcessor",
                                          "DownloadProcessor",
                                          "PersistentDownloadQueueProcessor"};
  // Children are listed in the order they were added; the shutdown check below expects that order
  // reversed.
  EXPECT_EQ(names, table);
  EXPECT_EQ(TheAppProcessor->Name(), "AppProcessor");
  EXPECT_EQ(server.Name(), "ServerProcessor");

  // Sample requests run 4 workers and queue 4096. The music upload runs 2 workers and the revision
  // upload 1, each also queuing 4096.
  ExpectPausedCapacity<SampleUploadRequest>(*server.GetSampleRequests(), 4, 4096);
  // The upload state processor holds one retrying request and queues 1024 more.
  ExpectHeldCapacity(
      *server.GetUploadState(),
      [](const std::string& url) {
        auto* request = new wireless_pellis_zephrin::UpdateUploadStateRequest();
        request->set_state(wireless_pellis_zephrin::UpdateUploadStateRequest::START);
        request->set_uploader_id(kMachineIdentifier);
        return new KorvaneWyreformWrapper(url, 0, request, true);
      },
      1024);
  ExpectPausedCapacity<MusicUploadRequest>(*server.GetMusicUpload(), 2, 4096);
  ExpectUploadRequestsCapacity(*server.GetUploadRequests(), 4096);
  ExpectPausedCapacity<MusicRevisionUploadRequest>(*server.GetMusicRevisionUpload(), 1, 4096);
  // The jobs processor queues only one request beyond the one its worker holds.
  ExpectHeldCapacity(
      *server.GetRequestJobs(),
      [](const std::string& url) {
        auto* request = new wireless_pellis_zephrin::GetJobsRequest();
        request->set_uploader_id(kMachineIdentifier);
        return new GetJobsRequestTaskState(url, 0, request, true, true, true);
      },
      1);

  // Parents are told first, children last-added first.
  TraceCapture capture;
  PeerShutdown();
  std::vector<std::string> order;
  // Keeps only records containing " Shutdown", in the order they were logged.
  for (const TraceCapture::Record& record : capture.Matching(" Shutdown")) order.push_back(record.message);
  std::vector<std::string> expected = {"AppProcessor Shutdown", "ServerProcessor Shutdown"};
  // The two parents first, then the children from the last entry of table to the first.
  for (auto name = table.rbegin(); name != table.rend(); ++name) expected.push_back(*name + " Shutdown");
  EXPECT_EQ(order, expected);
}

// The service sets the thread counts; one that leaves no thread is refused.
TEST_F(PeerEntryPointsTest, ThreadCountsComeFromTheOverrides) {
  // The empty sample requests that fill the queue name no file.
  ExpectedErrors emptyRequests({"failed to readXFile", "Override MusicDownloadThreads of 0 threads is not usable"});
  // Only the second number of each override changes between setting and restoring, and the checks
  // follow it: 2 sample workers, 3 music upload workers, and 0 download workers, which is replaced
  // by 1.
  TheConfig->SetOverrideConfigInt("SampleUploadThreads", 4, 2, 300);
  TheConfig->SetOverrideConfigInt("MusicUploadThreads", 2, 3, 300);
  TheConfig->SetOverrideConfigInt("MusicDownloadThreads", 1, 0, 300);
  TraceCapture capture;
  ASSERT_EQ(PeerStart(), 0);
  ServerProcessor& server = *TheAppProcessor->GetServerProcessor();
  ExpectPausedCapacity<SampleUploadRequest>(*server.GetSampleRequests(), 2, 4096);
  ExpectPausedCapacity<MusicUploadRequest>(*server.GetMusicUpload(), 3, 4096);
  EXPECT_EQ(capture.Count("Override MusicDownloadThreads of 0 threads is not usable; using 1"), 1u);
  PeerShutdown();
  // Puts the second numbers back to 4, 2 and 1 for later tests in the same process.
  TheConfig->SetOverrideConfigInt("SampleUploadThreads", 4, 4, 300);
  TheConfig->SetOverrideConfigInt("MusicUploadThreads", 2, 2, 300);
  TheConfig->SetOverrideConfigInt("MusicDownloadThreads", 1, 1, 300);
}

}  // namespace
