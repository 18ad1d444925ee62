// The engine's start and stop of the whole processor tree, and the server
// processor queuing the revisions not yet uploaded.
#include "Core/MusicRevisionUploadRequest.h"
#include "Core/PeerMain.h"
#include "Core/ServerProcessor.h"
#include "Core/ServerProcessorUploadRequests.h"
#include "Shared/QelThread/Callable.h"
#include "app/config/ConfigManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string gRoot;

// What program start-up does, in folders of the benchmark's own.
bool InitEngine() {
  char pattern[] = "/tmp/brellow-bench-engine-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  gRoot = pattern;
  for (const char* folder : {"/home", "/program", "/database"}) mkdir((gRoot + folder).c_str(), 0700);
  std::ofstream(gRoot + "/program/config.json") << "{}";
  setenv("HOME", (gRoot + "/home").c_str(), 1);
  setenv("APP_WRAPPER", (gRoot + "/program/brellow").c_str(), 1);
  std::string database = gRoot + "/database";
  std::vector<const char*> argv = {"brellow", "-db", database.c_str(), "-m", "machine-0042"};
  if (!PeerInit(static_cast<int>(argv.size()), argv.data())) return false;
  TheConfig->SetMusicFilesSharing(1);
  // The benchmark measures the engine, not its log.
  TheConfig->SetTraceLevel(3);
  return true;
}

class FunctionCallable : public Callable {
 public:
  explicit FunctionCallable(std::function<void()> body) : _body(std::move(body)) {}
  void Execute() override { _body(); }

 private:
  std::function<void()> _body;
};

void RunOn(ServerProcessor& server, const std::function<void()>& body) {
  std::promise<void> done;
  server.QueueCallable(new FunctionCallable([&] {
    body();
    done.set_value();
  }));
  done.get_future().wait();
}

void BM_EngineStartStop(benchmark::State& state) {
  for (auto _ : state) {
    if (PeerStart() != 0) state.SkipWithError("the engine did not start");
    PeerShutdown();
  }
}
BENCHMARK(BM_EngineStartStop)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 revisions wait for their metadata; the pass hands each to the
// upload requests, which find nothing to send in them and mark them (not
// timed), after which they are made pending again for the next pass.
void BM_QueuePendingRevisions(benchmark::State& state) {
  const int revisions = static_cast<int>(state.range(0));
  ServerProcessor::Timing quiet;
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  {
    ServerProcessor creator(quiet);
    creator.Initialize();
    creator.ShutdownWithoutThread();
  }
  const std::string databasePath = gRoot + "/database/ServerDatabase.db";
  sqlite3* db = nullptr;
  sqlite3_open(databasePath.c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "delete from REVISIONS; begin", nullptr, nullptr, nullptr);
  for (int revision = 1; revision <= revisions; ++revision) {
    std::string sql =
        "insert into REVISIONS (Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions) values (" +
        std::to_string(revision) + ", 1, 0, 0, 0, 0, 0)";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);

  ServerProcessor server(quiet);
  server.Initialize();
  server.Startup();
  ServerProcessorUploadRequests& uploadRequests = *server.GetUploadRequests();
  int64_t marked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (uploadRequests.TasksInProgress() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_exec(db, "update REVISIONS set Uploaded = 0", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    RunOn(server, [&] { server.queuePendingRevision(0); });
    state.PauseTiming();
    while (uploadRequests.TasksInProgress() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from REVISIONS where Uploaded = 1", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) marked += sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    state.ResumeTiming();
  }
  state.counters["marked per pass"] = static_cast<double>(marked) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * revisions);
  server.Shutdown();
  server.WaitShutdownCompletion();
  sqlite3_close(db);
}
BENCHMARK(BM_QueuePendingRevisions)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!InitEngine()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PeerTerm();
  std::error_code error;
  std::filesystem::remove_all(gRoot, error);
  return 0;
}
