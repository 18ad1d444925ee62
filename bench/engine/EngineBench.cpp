// The engine's start and stop of the whole processor tree, the server
// processor queuing the revisions not yet uploaded, and the requests the
// user interface waits for over a library of 100,000 files: the
// troubleshooter's failure report (the interface gives up after 15 s) and
// the selection counts.
#include "Core/PeerMain.h"
#include "Core/ServerProcessor.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "app/records/FailureReportShare.h"
#include "app/records/PeerSignals.h"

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
  // The folders are made under gRoot, HOME and APP_WRAPPER point into it, and the database folder
  // goes to PeerInit as -db, so the engine's files land under gRoot.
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

// Wraps a lambda as a Callable so that RunOn can queue any code on the server processor's queue.
class FunctionCallable : public Callable {
 public:
  explicit FunctionCallable(std::function<void()> body) : _body(std::move(body)) {}
  void Execute() override { _body(); }

 private:
  std::function<void()> _body;
};

// Blocks the caller until `body` has run on the server's queue. The lambda captures `done` and
// `body` by reference, which holds only because this function does not return before set_value.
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
  // All three intervals are one hour (3,600,000 ms), far beyond a benchmark's run, so the server's
  // own periodic work stays out of the timings.
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  {
    // This server is initialized and shut down without its thread before the file is opened
    // directly, so the REVISIONS table that the inserts below need is there.
    ServerProcessor creator(quiet);
    creator.Initialize();
    creator.ShutdownWithoutThread();
  }
  const std::string databasePath = gRoot + "/database/ServerDatabase.db";
  sqlite3* db = nullptr;
  sqlite3_open(databasePath.c_str(), &db);
  // The server opens the same file. With a 10 s busy timeout, SQLite waits for its locks instead
  // of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // All the inserts run in one transaction, committed once after the loop.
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
    // Only the call on the server's thread is timed. The upload tasks it hands work to are waited
    // for untimed just after.
    RunOn(server, [&] { server.queuePendingRevision(0); });
    state.PauseTiming();
    while (uploadRequests.TasksInProgress() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from REVISIONS where Uploaded = 1", -1, &count, nullptr);
    // The count is taken after the tasks end. For example, 5 passes that each mark all 10,000
    // revisions give marked = 50,000 and a counter of 10,000 per pass.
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

// A library of `files` tracks: one in ten failed its upload (half of them
// before the current batch), one in a hundred failed to scan or to
// download, one in five is not selected.
void FillLibrary(int files) {
  ServerProcessor::Timing quiet;
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  {
    ServerProcessor creator(quiet);
    creator.Initialize();
    creator.ShutdownWithoutThread();
  }
  sqlite3* db = nullptr;
  sqlite3_open((gRoot + "/database/ServerDatabase.db").c_str(), &db);
  sqlite3_exec(db,
               "delete from REVISIONS; delete from XFILES; delete from SCANFAILURES; "
               "delete from FILESALREADYDOWNLOADED; begin",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db,
      "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
      "Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
      "MusicUploadSelected) values (1, ?1, ?2, ?1, 'music', 0, 4000000, 16, 0, 1, 1, 'Title', ?3, ?4, ?5)",
      -1, &insert, nullptr);
  for (int i = 0; i < files; ++i) {
    std::string handle = "Artist " + std::to_string(i % 500) + "/Album/" + std::to_string(i) + " Track.mp3";
    std::string hash = "hash-" + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since `handle` and `hash` are destroyed at the
    // end of each iteration.
    sqlite3_bind_text(insert, 1, handle.c_str(), -1, SQLITE_TRANSIENT);
    // There are 32 files per revision: files 0 to 31 get revision 1, and file 99,999 of 100,000
    // gets revision 3,125.
    sqlite3_bind_int(insert, 2, i / 32 + 1);
    sqlite3_bind_text(insert, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
    // Every tenth file gets status 4 + i % 7, from 4 to 10 (file 10 gets 7), and the rest get
    // status 2. Files with i % 5 == 1 are unselected, 20,000 of 100,000.
    sqlite3_bind_int(insert, 4, i % 10 == 0 ? 4 + i % 7 : 2);
    sqlite3_bind_int(insert, 5, i % 5 == 1 ? 0 : 1);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    // One file in a hundred (1,000 of 100,000) adds a scan failure with reason i % 11, from 0 to
    // 10, and a download with result 1024 + i % 18, from 1024 to 1041. These are the ranges
    // BM_FailureReport labels.
    if (i % 100 == 3) {
      std::string sql = "insert into SCANFAILURES (FilePath, ErrorReason) values ('/music/broken-" + std::to_string(i) +
                        ".mp3', " + std::to_string(i % 11) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      sql = "insert into FILESALREADYDOWNLOADED (md5hash, description, result) values ('download-" + std::to_string(i) +
            "', 'Artist - Album - Track " + std::to_string(i) + "', " + std::to_string(1024 + i % 18) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(insert);
  // files / 32 + 1 revisions cover every RevisionAdded written above (3,126 for 100,000 files),
  // all with Uploaded = 1.
  for (int revision = 1; revision <= files / 32 + 1; ++revision) {
    std::string sql =
        "insert into REVISIONS (Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions, Uploaded) values (" +
        std::to_string(revision) + ", 32, 0, 0, 0, 0, 0, 1)";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // files / 64 is half of the highest RevisionAdded (1,562 against 3,125 for 100,000 files), so
  // the batch revision splits the library's files about in two.
  TheConfig->SetCurrentBatchRevision(files / 64);
}

// The troubleshooter's request, as the user interface makes it: labels for
// every scan-failure reason and every transfer status, the report file in
// the log folder, at most 15 s of waiting.
void BM_FailureReport(benchmark::State& state) {
  FillLibrary(static_cast<int>(state.range(0)));
  ServerProcessor::Timing quiet;
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  ServerProcessor server(quiet);
  server.Initialize();
  server.Startup();
  double worstMs = 0;
  size_t entries = 0;
  for (auto _ : state) {
    auto* record = new StatusSignals::FailureReportParameters();
    record->reportPath = QelFilePath((gRoot + "/FailureReport.txt").c_str());
    // Reasons 0 to 10 and download results 1024 to 1041 cover what FillLibrary writes, and
    // statuses 3 to 29 cover its upload statuses 4 to 10.
    for (int reason = 0; reason <= 10; ++reason) record->reasonLabels[reason] = QelUtf8String("reason");
    for (int status = 3; status <= 29; ++status) record->statusLabels[status] = QelUtf8String("status");
    for (int status = 1024; status <= 1041; ++status) record->statusLabels[status] = QelUtf8String("status");
    auto start = std::chrono::steady_clock::now();
    PeerSignals::failureReportRequested.Emit(StatusSignals::FailureReportShare(record));
    // 15000 ms is the wait the interface gives the report; on a timeout, `ms` below comes out at
    // about that figure.
    if (!record->done.TimedTake(15000)) state.SkipWithError("the report took longer than the interface waits");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > worstMs) worstMs = ms;
    // Only the last iteration's count is kept.
    entries = record->scanFailures.size() + record->lastUploadFailures.size() + record->previousUploadFailures.size() +
              record->downloadFailures.size();
    FailureReportReferences::Release(record);
  }
  state.counters["entries"] = static_cast<double>(entries);
  // This is the worst time over the iterations as a share of 15 s; for example, a worst of 300 ms
  // gives 2.
  state.counters["worst share of 15 s wait %"] = worstMs / 15000 * 100;
  server.Shutdown();
  server.WaitShutdownCompletion();
}
BENCHMARK(BM_FailureReport)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A selection request that selects nothing: the batch estimate and the
// selection counts over the whole library, until the pages get them.
class SelectionWaiter {
 public:
  SelectionWaiter() : _group(this, nullptr) {
    _group.Connect(PeerSignals::fileSelectionChanged, &SelectionWaiter::OnSelectionChanged);
  }
  // Next must be called before the signal is emitted. It replaces the promise, so each iteration
  // waits on a future of its own.
  std::future<int> Next() {
    _promise = std::promise<int>();
    return _promise.get_future();
  }

 private:
  void OnSelectionChanged(StatusSignals::FileSelectionDesc selection) { _promise.set_value(selection.unselected); }

  std::promise<int> _promise;
  ConnectorGroup<SelectionWaiter> _group;
};

void BM_SelectionCounts(benchmark::State& state) {
  FillLibrary(static_cast<int>(state.range(0)));
  ServerProcessor::Timing quiet;
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  ServerProcessor server(quiet);
  server.Initialize();
  server.Startup();
  SelectionWaiter waiter;
  int unselected = 0;
  for (auto _ : state) {
    std::future<int> counts = waiter.Next();
    // An empty playlist list selects nothing; counts.get() blocks until fileSelectionChanged
    // reaches OnSelectionChanged.
    PeerSignals::selectPlaylists.Emit(std::vector<std::string>());
    unselected = counts.get();
  }
  state.counters["unselected"] = unselected;
  server.Shutdown();
  server.WaitShutdownCompletion();
}
BENCHMARK(BM_SelectionCounts)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Flags are parsed before InitEngine, and PeerTerm runs after every benchmark. remove_all with
  // an error code does not throw if removing fails.
  benchmark::Initialize(&argc, argv);
  if (!InitEngine()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PeerTerm();
  std::error_code error;
  std::filesystem::remove_all(gRoot, error);
  return 0;
}
