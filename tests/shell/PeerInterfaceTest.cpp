/*
 * Drives the PeerInterface bridge the way the main window does: requests are queued onto the
 * bridge's own thread with invokeMethod, and Reports records each peerStarted, peerStopped and
 * peerReset signal in order and counts any emitted off that thread. The suite starts the engine
 * once, starts the bridge thread and moves the bridge onto it, and quits the thread at the end.
 * Each test sets the configuration and points the service addresses at a loopback port nothing
 * listens on. TearDown stops the peer, so every test begins with it stopped. Log records are
 * checked through TraceCapture and polled, because the bridge logs after it signals.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/HttpClients/ServiceAddresses.h"
#include "app/config/ConfigManager.h"
#include "app/shell/PeerInterface.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

// What the bridge reported, in order, and whether each report came from
// the bridge thread.
class Reports {
 public:
  // The connections are direct, so each lambda runs in the emitting thread; comparing that thread
  // with the bridge, itself a QThread, tells whether the signal came from the bridge thread. The
  // mutex is needed because the test thread reads the list while the bridge thread appends to it.
  explicit Reports(PeerInterface* bridge) {
    auto record = [this, bridge](const char* name, bool value) {
      std::lock_guard<std::mutex> lock(_mutex);
      _all.push_back(std::string(name) + (value ? "(true)" : "(false)"));
      // The tests expect 0 here: any signal emitted from another thread adds one.
      _offThread += QThread::currentThread() == bridge ? 0 : 1;
    };
    _connections.push_back(QObject::connect(
        bridge, &PeerInterface::peerStarted, bridge, [record](bool value) { record("started", value); },
        Qt::DirectConnection));
    _connections.push_back(QObject::connect(
        bridge, &PeerInterface::peerStopped, bridge, [record](bool value) { record("stopped", value); },
        Qt::DirectConnection));
    _connections.push_back(QObject::connect(
        bridge, &PeerInterface::peerReset, bridge, [record](bool value) { record("reset", value); },
        Qt::DirectConnection));
  }
  // Disconnecting keeps a later signal from calling a lambda whose captured `this` points at a
  // destroyed Reports.
  ~Reports() {
    for (const QMetaObject::Connection& connection : _connections) QObject::disconnect(connection);
  }

  // Waits up to 60 s for `count` reports; all of them.
  std::vector<std::string> WaitFor(size_t count) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
      {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_all.size() >= count) break;
      }
      // Running the test thread's events while polling keeps the wait from blocking that thread.
      // After 60 s the list is returned however short it is, so a missing report shows as a
      // mismatch rather than a hang.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _all;
  }
  int OffThread() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _offThread;
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _all;
  int _offThread = 0;
  std::vector<QMetaObject::Connection> _connections;
};

// The bridge logs after it signalled: waits up to 10 s for `count`
// records holding `text`.
bool WaitForLog(const TraceCapture& capture, const char* text, size_t count) {
  QElapsedTimer clock;
  clock.start();
  while (capture.Count(text) < count && clock.elapsed() < 10000) QThread::msleep(10);
  // Equality rather than at-least, so a duplicated record fails: with `count` 1 and two records
  // the result is false.
  return capture.Count(text) == count;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class PeerInterfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    // As the main window does it.
    PeerInterface* bridge = PeerInterface::instance();
    bridge->start(QThread::InheritPriority);
    // With the bridge's affinity on its own thread, queued invocations of its slots run in that
    // thread's event loop, which is what OffThread checks.
    bridge->moveToThread(bridge);
  }

  // QuitThread gives false when the thread does not end within the given milliseconds, as
  // TheThreadEndsAfterTheRequestsAskedFor shows with 200.
  static void TearDownTestSuite() { EXPECT_TRUE(PeerInterface::QuitThread(30000)); }

  void SetUp() override {
    TheConfig->SetTraceLevel(0);
    TheConfig->SetMusicFilesSharing(1);
    // Set again before every test because some tests clear the identifier.
    SetMachineIdentifier("machine-0047");
    // What the engine tells the service goes to a loopback port nothing
    // listens on.
    for (const char* key : {"UploadStateUrl", "GetJobsUrl", "ClientStateUrl"}) {
      std::string path = ServiceAddresses::Default(key);
      path = path.substr(path.find("/upzk/"));
      TheConfig->SetOverrideConfigString(key, "", "https://127.0.0.1:9" + path, 400);
    }
  }

  void TearDown() override {
    Reports reports(PeerInterface::instance());
    Ask("StopPeer", false);
    // Waiting for one report lets the stop finish before the next test changes the configuration.
    reports.WaitFor(1);
  }

  // As "-m" on the command line sets it.
  static void SetMachineIdentifier(const char* identifier) {
    // The first word takes the place of the program name, so only "-m" and its value are read as
    // options.
    std::vector<const char*> argv = {"brellow", "-m", identifier};
    TheConfig->parseCommandLine(3, const_cast<char**>(argv.data()));
  }

  // What the main window's queued signals do.
  static void Ask(const char* slot) {
    // The call returns at once and the slot runs later in the bridge thread's loop; invokeMethod
    // gives false for a slot name it cannot find.
    ASSERT_TRUE(QMetaObject::invokeMethod(PeerInterface::instance(), slot, Qt::QueuedConnection));
  }
  static void Ask(const char* slot, bool resetDb) {
    ASSERT_TRUE(QMetaObject::invokeMethod(PeerInterface::instance(), slot, Qt::QueuedConnection, Q_ARG(bool, resetDb)));
  }

  static std::string Database(const char* name) { return EngineProcess::Start().DatabaseFolder() + "/" + name; }

  static void SetCounters(int uploaded, int revision, bool firstScan) {
    TheConfig->SetMusicFilesUploaded(uploaded);
    TheConfig->SetCurrentBatchRevision(revision);
    TheConfig->SetFirstScanComplete(firstScan);
  }
  static std::vector<int> Counters() {
    return {TheConfig->GetMusicFilesUploaded(), TheConfig->GetCurrentBatchRevision(),
            TheConfig->GetFirstScanComplete() ? 1 : 0};
  }
};

TEST_F(PeerInterfaceTest, WithoutAMachineIdentifierTheStartReportsFalse) {
  ExpectedErrors refused({"machineIdentifier is a required setting for the Peer to start",
                          "App processor FAILED TO INITIALIZE", "Thread creation failed with error -1"});
  TheConfig->SetMachineIdentifier(QelUtf8String(""));
  TraceCapture capture;
  Reports reports(PeerInterface::instance());
  Ask("StartPeer");
  EXPECT_EQ(reports.WaitFor(1), std::vector<std::string>({"started(false)"}));
  EXPECT_EQ(reports.OffThread(), 0);
  EXPECT_TRUE(WaitForLog(capture, "Thread creation failed with error -1", 1));
  EXPECT_EQ(capture.Count("machineIdentifier is a required setting for the Peer to start"), 1u);
  EXPECT_EQ(capture.Count("Thread creation failed with error -1"), 1u);
  EXPECT_EQ(capture.Count("PeerCallback::Started()"), 0u);
  // A failed start gives one Stopped callback and no Started callback.
  EXPECT_EQ(capture.Count("PeerCallback::Stopped()"), 1u) << "the failed start's processor went";
}

// Every request runs on the bridge thread, one at a time, in the order
// asked; a stop without reset leaves the databases and counters alone.
TEST_F(PeerInterfaceTest, RequestsRunInOrderOnTheBridgeThread) {
  TraceCapture capture;
  Reports reports(PeerInterface::instance());
  // Traced: the first start gives started(true); the second also gives started(true) and logs that
  // the processor is already running; the stop gives stopped(true); the reset gives stopped(true)
  // then started(true); the last stop gives stopped(true). That makes six reports.
  Ask("StartPeer");
  Ask("StartPeer");
  Ask("StopPeer", false);
  Ask("ResetPeer", false);
  Ask("StopPeer", false);
  std::vector<std::string> expected = {"started(true)", "started(true)", "stopped(true)",
                                       "stopped(true)", "started(true)", "stopped(true)"};
  EXPECT_EQ(reports.WaitFor(expected.size()), expected);
  EXPECT_EQ(reports.OffThread(), 0);
  // Three exits: the two stops asked for and the one inside the reset.
  EXPECT_TRUE(WaitForLog(capture, "Exiting PeerInterface::StopPeer()", 3));
  EXPECT_EQ(capture.Count("The App processor is already running."), 1u);
  // Two: the first start and the reset's restart; the second start finds the processor already
  // running.
  EXPECT_EQ(capture.Count("PeerCallback::Started()"), 2u);
  EXPECT_EQ(capture.Count("PeerCallback::Stopped()"), 2u);

  ASSERT_TRUE(Exists(Database("ServerDatabase.db")));
  // Nonzero counters show that the stop without reset below leaves them as they were.
  SetCounters(5, 7, true);
  Ask("StopPeer", false);
  reports.WaitFor(expected.size() + 1);
  EXPECT_EQ(capture.Count("DB files deleted"), 0u);
  EXPECT_TRUE(Exists(Database("ServerDatabase.db")));
  EXPECT_EQ(Counters(), std::vector<int>({5, 7, 1}));
}

TEST_F(PeerInterfaceTest, AStopWithResetDeletesTheDatabasesAndZeroesTheCounters) {
  TraceCapture capture;
  Reports reports(PeerInterface::instance());
  Ask("StartPeer");
  ASSERT_EQ(reports.WaitFor(1), std::vector<std::string>({"started(true)"}));
  ASSERT_TRUE(Exists(Database("ServerDatabase.db")));
  SetCounters(5, 7, true);

  // With resetDb true the databases, with their journal, WAL and shared-memory files, are deleted
  // and the three counters go to 0.
  Ask("StopPeer", true);
  EXPECT_EQ(reports.WaitFor(2), std::vector<std::string>({"started(true)", "stopped(true)"}));
  EXPECT_TRUE(WaitForLog(capture, "DB files deleted", 1));
  for (const char* name :
       {"ServerDatabase.db", "ServerDatabase.db-journal", "ServerDatabase.db-wal", "ServerDatabase.db-shm"})
    EXPECT_FALSE(Exists(Database(name))) << name;
  EXPECT_EQ(Counters(), std::vector<int>({0, 0, 0}));

  // A reset with a stopped engine stops nothing and starts it afresh.
  Ask("ResetPeer", true);
  // The reset's stop still reports stopped(true) with nothing running, and the log records that
  // shutdown was called on a processor that was not created.
  EXPECT_EQ(reports.WaitFor(4),
            std::vector<std::string>({"started(true)", "stopped(true)", "stopped(true)", "started(true)"}));
  EXPECT_EQ(capture.Count("The App processor is not created but shutdown was called."), 1u);
  EXPECT_TRUE(Exists(Database("ServerDatabase.db")));
}

TEST_F(PeerInterfaceTest, AFailedRestartIsLogged) {
  ExpectedErrors refused({"machineIdentifier is a required setting for the Peer to start",
                          "App processor FAILED TO INITIALIZE", "Thread creation failed with error -1",
                          "PeerInterface::ResetPeer() failed to start peer."});
  TraceCapture capture;
  Reports reports(PeerInterface::instance());
  Ask("StartPeer");
  ASSERT_EQ(reports.WaitFor(1), std::vector<std::string>({"started(true)"}));
  // Clearing the identifier while running makes the reset's stop succeed and its start fail, which
  // gives stopped(true) then started(false).
  TheConfig->SetMachineIdentifier(QelUtf8String(""));
  Ask("ResetPeer", false);
  EXPECT_EQ(reports.WaitFor(3), std::vector<std::string>({"started(true)", "stopped(true)", "started(false)"}));
  EXPECT_TRUE(WaitForLog(capture, "PeerInterface::ResetPeer() failed to start peer.", 1));
}

// After the event loop the thread ends once the requests already asked for
// are done; one that does not end in time is reported, not waited for.
TEST_F(PeerInterfaceTest, TheThreadEndsAfterTheRequestsAskedFor) {
  PeerInterface* bridge = PeerInterface::instance();
  Reports reports(bridge);
  std::atomic<bool> release{false};
  // Blocking the bridge thread keeps StartPeer and StopPeer queued behind this lambda, so
  // QuitThread(200) times out while both are still waiting.
  QMetaObject::invokeMethod(
      bridge,
      [&release]() {
        while (!release) QThread::msleep(5);
      },
      Qt::QueuedConnection);
  Ask("StartPeer");
  Ask("StopPeer", false);
  EXPECT_FALSE(PeerInterface::QuitThread(200));
  release = true;
  // Once released, the thread finishes the two queued requests before it ends.
  EXPECT_TRUE(bridge->wait(30000));
  EXPECT_EQ(reports.WaitFor(2), std::vector<std::string>({"started(true)", "stopped(true)"}));
  // Restarting the thread gives TearDown and later tests a running bridge thread again.
  bridge->start(QThread::InheritPriority);
}

TEST_F(PeerInterfaceTest, OneInstanceForEveryCaller) {
  PeerInterface* first = PeerInterface::instance();
  std::vector<PeerInterface*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads ask at once; each must get the same pointer as the first caller.
  for (PeerInterface*& slot : seen) threads.emplace_back([&slot]() { slot = PeerInterface::instance(); });
  for (std::thread& thread : threads) thread.join();
  for (PeerInterface* other : seen) EXPECT_EQ(other, first);
}

}  // namespace
