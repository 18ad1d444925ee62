/*
 * Google Benchmark timings of the database layer, each on a database file of its own. The timings
 * cover reading and writing one integer preference through UserPreferencesSqlite, constructing a
 * DatabaseHandle from a Database, and inserting 10,000 rows with one prepared statement inside one
 * transaction. ScratchFile gives each benchmark a folder and removes it when the benchmark
 * function returns.
 */
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseStatement.h"
#include "Shared/QelOpt/UserPreferencesSqlite.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// A database file in a fresh folder, removed when the benchmark ends.
class ScratchFile {
 public:
  explicit ScratchFile(const char* name) {
    // mkdtemp replaces the XXXXXX in place with a unique suffix, so each ScratchFile gets a folder
    // of its own.
    char pattern[] = "/tmp/brellow-bench-XXXXXX";
    _folder = mkdtemp(pattern);
    _path = _folder + "/" + name;
  }
  ~ScratchFile() {
    // rmdir removes only an empty folder, so the database and the rollback journal that SQLite may
    // leave beside it under the "-journal" suffix go first.
    unlink(_path.c_str());
    unlink((_path + "-journal").c_str());
    rmdir(_folder.c_str());
  }
  QelFilePath Path() const { return QelFilePath(_path.c_str()); }

 private:
  std::string _folder;
  std::string _path;
};

void BM_PreferenceGet(benchmark::State& state) {
  ScratchFile file("Peer.db");
  UserPreferencesSqlite store(file.Path());
  QelUtf8String key("UploadedTrackCount");
  store.SetInt(key, 1234);
  for (auto _ : state) benchmark::DoNotOptimize(store.GetInt(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreferenceGet);

void BM_PreferenceSet(benchmark::State& state) {
  ScratchFile file("Peer.db");
  UserPreferencesSqlite store(file.Path());
  QelUtf8String key("UploadedTrackCount");
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.SetInt(key, ++value));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreferenceSet);

void BM_PooledHandle(benchmark::State& state) {
  ScratchFile file("pool.db");
  Database pool(file.Path());
  pool.CanConnect();
  for (auto _ : state) {
    DatabaseHandle handle(pool);
    benchmark::DoNotOptimize(handle.IsValid());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledHandle);

void BM_Insert10000InOneTransaction(benchmark::State& state) {
  ScratchFile file("insert.db");
  Database pool(file.Path());
  {
    DatabaseHandle handle(pool);
    handle.ExecuteSimple("create table T (id integer primary key, path text, size integer)");
  }
  for (auto _ : state) {
    DatabaseHandle handle(pool);
    // Emptying the table keeps each iteration inserting into the same empty table; without it the
    // table would grow by 10,000 rows every time.
    handle.ExecuteSimple("delete from T");
    handle.BeginTransaction();
    DatabaseStatement insert(handle, "insert into T (path, size) values (?, ?)");
    for (int i = 0; i < 10000; ++i) {
      insert.BindString(1, "/home/user/Music/Artist/Album/Track.mp3");
      insert.BindInteger(2, i);
      insert.Execute();
      insert.Reset();
    }
    handle.CommitTransaction();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Insert10000InOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
