// Timed driver: the engine's processor time per file of a first scan whose
// tracks the local test service all matches, for a library of many copies
// of one content (40,000 by default) beside a library of distinct files
// (5,000 by default). Every revision the scan closes is sent while the scan
// goes on, and each reply names a content hash whose rows are then set; the
// goal is the copies within twice the distinct files' time per file.
//
// The engine is the server processor's tree on a fresh file database, timed
// from its start until the scan has ended, every file is matched and every
// revision is marked; the figure is the whole process's processor time in
// that span less this thread's (which only waits and looks), so the
// service, a process of its own, is not in it. It also prints the
// metadata posts the service received. The files are small tagged MP3
// files, 100 to a folder; the copies are hard links of one file in each
// folder. Each figure is the median of the runs; the two libraries
// alternate which goes first.
//
// Usage: bench_shared_content [--runs N] [--copies N] [--distinct N]

#include "Core/ServerProcessor.h"
#include "app/config/ConfigManager.h"
#include "tests/library/ScanTestFiles.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kPerFolder = 100;
const double kGoal = 2.0;

struct Options {
  int runs = 3;
  int copies = 40000;
  int distinct = 5000;
};

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Processor time (user and system) of `who`, in seconds.
double CpuSeconds(int who) {
  rusage usage = {};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  exit(1);
}

std::string TrackPath(const std::string& root, int i) {
  return root + "/Album " + std::to_string(i / kPerFolder) + "/" + std::to_string(i % kPerFolder) + " Track.mp3";
}

void MakeFolderFor(const std::string& root, int i) {
  if (i % kPerFolder == 0 && !scantest::MakeFolder(root + "/Album " + std::to_string(i / kPerFolder)))
    Fail("cannot make the folder of " + TrackPath(root, i));
}

// `count` files, each with content of its own when `distinct`, else all of
// one content: the first file of each folder written, the others hard links
// of it (a file takes only so many links).
void MakeTree(const std::string& root, int count, bool distinct) {
  if (!scantest::MakeFolder(root)) Fail("cannot make " + root);
  for (int i = 0; i < count; ++i) {
    MakeFolderFor(root, i);
    const std::string path = TrackPath(root, i);
    bool made;
    if (distinct)
      made = scantest::WriteTrack(path, static_cast<uint32_t>(i));
    else if (i % kPerFolder == 0)
      made = scantest::WriteTrack(path, 0);
    else
      made = link(TrackPath(root, i - i % kPerFolder).c_str(), path.c_str()) == 0;
    if (!made) Fail("cannot make " + path);
  }
}

int64_t Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

// Reads another process's or thread's database, "-wal" included.
class Reader {
 public:
  explicit Reader(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("cannot open " + file);
    sqlite3_busy_timeout(_db, 10000);
  }
  ~Reader() { sqlite3_close(_db); }
  int64_t Count(const std::string& sql) { return ::Count(_db, sql); }

 private:
  sqlite3* _db = nullptr;
};

int64_t MetadataPosts(LockerService& locker) {
  return Reader(locker.StateFolder() + "/locker.db")
      .Count("select count(*) from requests where path like '%/metadata'");
}

struct Figures {
  double cpuPerFile;  // ms
  double seconds;
  int64_t posts;
};

// One first scan of `root` (`files` files) by a fresh engine, until every
// file is matched and every revision marked.
Figures RunEngine(LockerService& locker, const std::string& root, int files) {
  const std::string databaseFolder = TheConfig->_databaseFolder.GetBytes();
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((databaseFolder + "/ServerDatabase.db" + suffix).c_str());
  QelFilePathList roots;
  roots.emplace_back(root.c_str());
  TheConfig->SetSharedMusicFolders(roots);
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetFirstScanComplete(false);
  TheConfig->SetMachineIdentifier(QelUtf8String("machine-0042"));
  const int64_t postsBefore = MetadataPosts(locker);

  const Clock::time_point start = Clock::now();
  const double processBefore = CpuSeconds(RUSAGE_SELF);
  const double threadBefore = CpuSeconds(RUSAGE_THREAD);
  ServerProcessor server;
  if (!server.Initialize() || !server.Startup()) Fail("the engine did not start");
  {
    Reader database(databaseFolder + "/ServerDatabase.db");
    const std::string matched = "select count(*) from XFILES where IsFolder = 0 and MusicUploadStatus = 1";
    const std::string pending = "select count(*) from REVISIONS where Uploaded = 0";
    while (!(TheConfig->GetFirstScanComplete() && database.Count(matched) == files && database.Count(pending) == 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Clock::now() - start > std::chrono::minutes(30)) Fail("not done after half an hour");
    }
  }
  const double engine = (CpuSeconds(RUSAGE_SELF) - processBefore) - (CpuSeconds(RUSAGE_THREAD) - threadBefore);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  server.Shutdown();
  server.WaitShutdownCompletion();
  return Figures{engine / files * 1e3, seconds, MetadataPosts(locker) - postsBefore};
}

struct Case {
  const char* name;
  std::string root;
  int files;
  std::vector<Figures> runs;
};

void Print(const Case& c) {
  std::vector<double> cpu, seconds, posts;
  for (const Figures& run : c.runs) {
    cpu.push_back(run.cpuPerFile);
    seconds.push_back(run.seconds);
    posts.push_back(static_cast<double>(run.posts));
  }
  printf("  %-36s %6d files  %8.3f ms per file  %7.1f s  %5.0f metadata posts\n", c.name, c.files, Median(cpu),
         Median(seconds), Median(posts));
}

double MedianCpu(const Case& c) {
  std::vector<double> cpu;
  for (const Figures& run : c.runs) cpu.push_back(run.cpuPerFile);
  return Median(cpu);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) Fail(std::string("no value for ") + argv[i]);
    int value = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--runs") == 0)
      options.runs = value;
    else if (strcmp(argv[i], "--copies") == 0)
      options.copies = value;
    else if (strcmp(argv[i], "--distinct") == 0)
      options.distinct = value;
    else
      Fail(std::string("unknown option ") + argv[i]);
  }
  if (options.runs < 1 || options.copies < 1 || options.distinct < 1) Fail("each count must be at least 1");

  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  if (StartSignedInService(locker).empty()) return 1;
  Json::Value settings(Json::objectValue);
  settings["default_verdict"] = "match";
  settings["locker_track_limit"] = options.copies + options.distinct + 1;
  locker.Control("settings", settings);

  Case cases[] = {{"distinct files", config.ScratchFolder() + "/distinct", options.distinct, {}},
                  {"copies of one content", config.ScratchFolder() + "/copies", options.copies, {}}};
  MakeTree(cases[0].root, cases[0].files, true);
  MakeTree(cases[1].root, cases[1].files, false);
  for (int run = 0; run < options.runs; ++run) {
    for (int k = 0; k < 2; ++k) {
      Case& c = cases[(run + k) % 2];
      c.runs.push_back(RunEngine(locker, c.root, c.files));
      printf("run %d, %s: %.3f ms per file, %.1f s, %lld metadata posts\n", run + 1, c.name, c.runs.back().cpuPerFile,
             c.runs.back().seconds, static_cast<long long>(c.runs.back().posts));
      fflush(stdout);
    }
  }
  printf("\nengine processor time per file, median of %d runs:\n", options.runs);
  for (const Case& c : cases) Print(c);
  const double ratio = MedianCpu(cases[1]) / MedianCpu(cases[0]);
  printf("\n  copies against distinct files: %.2f x (goal %.2f x) %s\n", ratio, kGoal,
         ratio <= kGoal ? "ok" : "MISSED");
  locker.Stop();
  return 0;
}
