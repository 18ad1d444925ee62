#ifndef BRELLOW_TESTS_ENGINE_SERVERPROCESSORFIXTURE_H
#define BRELLOW_TESTS_ENGINE_SERVERPROCESSORFIXTURE_H

#include "Core/ServerProcessor.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "tests/engine/KeepingProcessor.h"
#include "tests/engine/SilentService.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

// The music upload of the tree tests: it keeps the tasks it gets, so they
// send nothing and a test reads what reached it.
typedef Keeping<ServerProcessorMusicUpload> KeepingMusicUpload;

// A server processor whose music upload keeps its tasks.
class KeepingServerProcessor : public ServerProcessor {
 public:
  explicit KeepingServerProcessor(const Timing& timing) : ServerProcessor(timing) {}

 protected:
  ServerProcessorMusicUpload* CreateMusicUpload() override {
    return new KeepingMusicUpload(GetUploadState(), GetFileServer());
  }
};

// A server processor with its whole tree over the real file database, in a
// fresh database folder, with the timers given; its music upload keeps its
// tasks unless the test gives a server processor of its own. The music source is "none",
// so the file server scans nothing and "FirstScanComplete" stays as a test
// sets it.
class ServerProcessorFixture : public LibraryFixture {
 protected:
  static constexpr const char* kMachineIdentifier = "machine-0042";

  ServerProcessorFixture() {
    _config.SetMusicFilesSharing(1);
    _config.SetMachineIdentifier(QelUtf8String(kMachineIdentifier));
    _config._databaseFolder = QelFilePath(DatabaseFolder().c_str());
    // What the upload requests send stays on this machine, and keeps them
    // busy until the tree stops.
    EXPECT_TRUE(SilentService::WriteRoots(_folder.Path()));
    _config._configFolder = QelFilePath(_folder.Path().c_str());
    for (const char* key : {"MetadataUploadUrl", "PlaylistUploadUrl", "PlaylistEntryUploadUrl"})
      _config.SetOverrideConfigString(key, "", _silentService.Url("/upzk"), 1000);
    _threadsBefore = ThreadCount();
  }

  ~ServerProcessorFixture() override {
    Stop();
    EXPECT_EQ(SettledThreadCount(_threadsBefore), _threadsBefore) << "an engine thread is left";
  }

  // Builds and starts the tree with `server`, or a plain server processor
  // on `timing` when none is given.
  void Start(const ServerProcessor::Timing& timing, ServerProcessor* server = nullptr) {
    _server.reset(server != nullptr ? server : new KeepingServerProcessor(timing));
    ASSERT_TRUE(_server->Initialize());
    ASSERT_TRUE(_server->Startup());
  }

  // The music upload of a server processor the fixture made.
  KeepingMusicUpload& MusicUpload() { return static_cast<KeepingMusicUpload&>(*_server->GetMusicUpload()); }

  void Stop() {
    if (!_server) return;
    _server->Shutdown();
    _server->WaitShutdownCompletion();
    _server.reset();
  }

  // Runs `body` on the server processor's thread, after every event queued
  // before, and waits for it.
  void RunOnServerThread(const std::function<void()>& body) {
    std::promise<void> done;
    _server->QueueCallable(new FunctionCallable([&] {
      body();
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  }
  // Lets the server processor handle every event queued so far.
  void Drain() {
    RunOnServerThread([] {});
  }

  // Timers that never fire during a test.
  static ServerProcessor::Timing Quiet() {
    ServerProcessor::Timing timing;
    timing.firstStatusCheckMs = 3600000;
    timing.statusCheckIntervalMs = 3600000;
    timing.deleteAfterUploadIntervalMs = 3600000;
    return timing;
  }

  // Makes the database file (as the file server would) so that a test can
  // fill it before the tree starts.
  void CreateDatabase() {
    Open();
    _database.reset();
  }

  void AddRevision(int revision, bool uploaded) {
    Exec(
        "insert into REVISIONS (Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions, Uploaded) values (" +
        std::to_string(revision) + ", 1, 0, 0, 0, 0, 0, " + (uploaded ? "1" : "0") + ")");
  }

  SilentService _silentService;
  // Requests the silent service holds end as aborted transfers when the tree
  // stops; the other addresses lead nowhere the engine trusts.
  ExpectedErrors _unansweredRequests{
      {"curl_easy_perform failed with", "?version=1 failed with result", "Failed with code", "Certificate error"}};
  std::unique_ptr<ServerProcessor> _server;
  int _threadsBefore;
};

#endif
