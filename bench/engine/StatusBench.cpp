// The selection counts of a large library (100,000 tracks) on their way to
// the shell, which waits at most 15 s for them: the file database's counts
// by music folder and by playlist, then the same counts sent to the
// selection status on a loop of its own and read back as the shell reads
// them. The "of 15 s" counter is the share of that wait one pass takes.
//
//   bench_status [--rows N] [Google Benchmark options]

#include "Core/status/SelectionStatus.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/PeerSignals.h"

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const double kShellWaitSeconds = 15.0;
const int kRoots = 20;
const int kPlaylists = 100;
const int kTracksPerPlaylist = 500;

int gRows = 100000;
std::string gRoot;
ConfigManager* gConfig = nullptr;
Processor* gOwner = nullptr;
LocalFileDatabase* gDatabase = nullptr;

class FunctionCallable : public Callable {
 public:
  explicit FunctionCallable(std::function<void()> body) : _body(std::move(body)) {}
  void Execute() override { _body(); }

 private:
  std::function<void()> _body;
};

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), error != nullptr ? error : "");
  sqlite3_free(error);
  return false;
}

// Two tracks in three are unselected, spread over every music folder; the
// tracks of every fifth row were scanned since the last upload; every
// playlist holds 500 tracks.
bool FillLibrary() {
  sqlite3* db = nullptr;
  if (sqlite3_open((gRoot + "/database/ServerDatabase.db").c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA synchronous=OFF; begin");
  for (int root = 1; ok && root <= kRoots; ++root)
    ok = Exec(db, "insert into ROOTS (Id, Directory, RootType) values (" + std::to_string(root) +
                      ", '/home/listener/Music/folder-" + std::to_string(root) + "', 0)");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, "
                                "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, "
                                "MusicUploadStatus, MusicUploadSelected) values (?, ?, ?, 1, 'song.mp3', 'music', 0, "
                                "4000000, 16, 0, 1, 1, 'Title', ?, 0, ?)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 1; ok && i <= gRows; ++i) {
    std::string handle = "/home/listener/Music/song-" + std::to_string(i) + ".mp3";
    std::string hash = "hash" + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, 1 + i % kRoots);
    sqlite3_bind_text(insert, 3, handle.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, i % 3 == 0 ? 1 : 0);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The insert trigger stamps every row as scanned now.
  ok = ok && Exec(db, "update XFILES set MusicLastScanned = datetime(1000, 'unixepoch') where Id % 5 != 0");
  for (int list = 1; ok && list <= kPlaylists; ++list) {
    std::string id = "playlist-" + std::to_string(list);
    ok = Exec(db, "insert into LISTS (Id, Name, MediaType, CollectionType, RevisionAdded, ExternalId) values (" +
                      std::to_string(list) + ", 'List', 0, 0, 1, '" + id + "')") &&
         Exec(db, "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select '" + id +
                      "', Id, 1 from XFILES where Id % " + std::to_string(kPlaylists) + " = " +
                      std::to_string(list - 1) + " limit " + std::to_string(kTracksPerPlaylist));
  }
  ok = ok && Exec(db, "commit");
  sqlite3_close(db);
  return ok;
}

bool SetUp() {
  char pattern[] = "/tmp/brellow-bench-status-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  gRoot = pattern;
  mkdir((gRoot + "/user").c_str(), 0700);
  mkdir((gRoot + "/database").c_str(), 0700);
  gConfig = new ConfigManager();
  TheConfig = gConfig;
  gConfig->setUserFolder((gRoot + "/user").c_str());
  gConfig->initUserPreferences();
  gConfig->setPreferenceDefaults();
  gConfig->SetTraceLevel(3);
  gConfig->SetLastUploadTime(2000);
  gOwner = new Processor("FileServer", 1);
  gDatabase = new LocalFileDatabase(*gOwner, QelFilePath((gRoot + "/database").c_str()), 32);
  return gDatabase->Initialize() && FillLibrary();
}

void TearDown() {
  delete gDatabase;
  delete gOwner;
  TheConfig = nullptr;
  delete gConfig;
  nftw(
      gRoot.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// The music source of the counts: 4 counts by music folder, 2 by playlist.
void SetSource(benchmark::State& state) {
  gConfig->SetMusicFilesSharing(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 2 ? "by playlist" : "by folder");
}

void Report(benchmark::State& state, const StatusSignals::FileSelectionDesc& counts, double seconds) {
  state.counters["unselected"] = counts.unselected;
  state.counters["new"] = counts.newUnselected;
  state.counters["groups"] = static_cast<double>(counts.perFolder.size() + counts.perPlaylist.size());
  state.counters["of 15 s"] = benchmark::Counter(seconds / kShellWaitSeconds / static_cast<double>(state.iterations()));
}

void BM_SelectionCounts(benchmark::State& state) {
  SetSource(state);
  StatusSignals::FileSelectionDesc counts;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    counts = StatusSignals::FileSelectionDesc();
    gDatabase->GetSelectionCounts(counts);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, counts, seconds);
}
BENCHMARK(BM_SelectionCounts)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The whole way: counted, sent, kept by the selection status on its loop,
// and copied out as the shell's upload status view does.
void BM_SelectionCountsToShell(benchmark::State& state) {
  SetSource(state);
  EventLoopProcessor loop("GeneralProcessor", 1000);
  loop.Startup();
  StatusSignals::FileSelectionDesc seen;
  double seconds = 0;
  {
    StatusData::SelectionStatus selection(&loop);
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      StatusSignals::FileSelectionDesc counts;
      gDatabase->GetSelectionCounts(counts);
      PeerSignals::fileSelectionChanged.Emit(counts);
      std::promise<void> delivered;
      loop.QueueCallable(new FunctionCallable([&] { delivered.set_value(); }));
      delivered.get_future().wait();
      seen = selection.GetFileSelectionDesc();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    loop.Shutdown();
    loop.WaitShutdownCompletion();
  }
  Report(state, seen, seconds);
}
BENCHMARK(BM_SelectionCountsToShell)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The shell's read at each status update, with a hundred playlists' counts.
void BM_ShellReadsSelection(benchmark::State& state) {
  StatusData::SelectionStatus selection(nullptr);
  StatusSignals::FileSelectionDesc counts;
  gConfig->SetMusicFilesSharing(2);
  gDatabase->GetSelectionCounts(counts);
  selection.onFileSelectionChanged(counts);
  for (auto _ : state) benchmark::DoNotOptimize(selection.GetFileSelectionDesc());
}
BENCHMARK(BM_ShellReadsSelection)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      gRows = atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (!SetUp()) {
    fprintf(stderr, "could not make the library\n");
    TearDown();
    return 1;
  }
  printf("%d tracks, %d music folders, %d playlists of %d tracks\n", gRows, kRoots, kPlaylists, kTracksPerPlaylist);
  benchmark::RunSpecifiedBenchmarks();
  TearDown();
  return 0;
}
