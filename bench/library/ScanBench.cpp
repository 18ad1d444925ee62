// Timed driver: the scan engine on a generated tree of 10,000 small tagged
// MP3 files (100 folders of 100), against the standard tools on the same
// files, in the same run:
// - a first scan (every file parsed and written as a new row) against
//   md5sum reading every file;
// - a rescan of the unchanged tree (every file looked up and kept) against
//   find printing each file's size and modification time.
// The walk runs unpaced: the pacer would only add the sleeps that keep an
// automatic rescan in the background. Each figure is the median of the
// runs; the files stay in the page cache throughout, as after a first scan.
//
// Usage: bench_scan [files] [runs] (defaults 10000 and 3).

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileScanner.h"
#include "app/library/LocalFileDatabase.h"
#include "tests/library/ScanTestFiles.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

double TimeCommand(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) fprintf(stderr, "command failed: %s\n", command.c_str());
  return Seconds(start);
}

// One pass over the root as the file server runs it, unpaced; the rows
// written, or -1 when the pass failed.
long ScanPass(LocalFileDatabase& database, const std::string& root, bool newRoot) {
  RootPair pair{ROOT_TYPE_MUSIC, root};
  if (newRoot && !database.AddRootDirectory(pair)) return -1;
  uint32_t rootId = database.GetRootIdByDirectory(pair);
  bool firstScan = false;
  if (rootId == 0 || !database.BeginFullUpdate(firstScan, false)) return -1;
  FileScanner scanner(database, firstScan, false);
  time_t newestSkipped = 0;
  bool walked = scanner.Scan(rootId, newRoot, QelFilePath(root.c_str()), ROOT_TYPE_MUSIC, "Music", newRoot,
                             newestSkipped);
  if (!walked || !database.closePendingRevision(newRoot)) {
    database.AbortFullUpdate();
    return -1;
  }
  if (!database.EndFullUpdate()) return -1;
  return static_cast<long>(database.GetCurrentRevision());
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? atoi(argv[1]) : 10000;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  const char* tmp = getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/brellow-scan-bench-XXXXXX";
  if (mkdtemp(&base[0]) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string root = base + "/Music";
  std::string user = base + "/user";
  std::string databaseFolder = base + "/db";
  mkdir(root.c_str(), 0700);
  mkdir(user.c_str(), 0700);
  mkdir(databaseFolder.c_str(), 0700);

  TraceSetLevel(QEL_TRACE_WARNING);
  ConfigManager config;
  config.setUserFolder(user.c_str());
  config.initUserPreferences();
  config.setPreferenceDefaults();
  config.SetUsername(QelUtf8String("listener@example.com"));
  config.SetMusicFilesSharing(0);
  TheConfig = &config;

  size_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    std::string folder = root + "/Album " + std::to_string(i / 100);
    if (i % 100 == 0) mkdir(folder.c_str(), 0700);
    std::vector<uint8_t> track = scantest::TaggedMp3("Track " + std::to_string(i), static_cast<uint32_t>(i));
    std::string path = folder + "/" + std::to_string(i % 100) + " Track.mp3";
    if (!scantest::WriteBytes(path, track) || !scantest::SetModified(path, scantest::Settled())) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    bytes += track.size();
  }
  printf("tree: %d files, %.1f MB in %s\n", files, static_cast<double>(bytes) / 1e6, root.c_str());

  Processor owner("FileServer", 1);
  std::vector<double> firstScans, rescans, md5sums, finds;
  std::unique_ptr<LocalFileDatabase> database;
  for (int run = 0; run < runs; ++run) {
    database.reset();
    RemoveTree(databaseFolder);
    mkdir(databaseFolder.c_str(), 0700);
    database = std::make_unique<LocalFileDatabase>(owner, QelFilePath(databaseFolder.c_str()), 32);
    if (!database->Initialize()) {
      fprintf(stderr, "cannot open the database\n");
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    long revision = ScanPass(*database, root, true);
    firstScans.push_back(Seconds(start));
    if (revision < 0) {
      fprintf(stderr, "first scan failed\n");
      return 1;
    }
    md5sums.push_back(TimeCommand("find '" + root + "' -type f -print0 | xargs -0 md5sum > /dev/null"));
  }
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    long before = static_cast<long>(database->GetCurrentRevision());
    long revision = ScanPass(*database, root, false);
    rescans.push_back(Seconds(start));
    if (revision != before) {
      fprintf(stderr, "the rescan of an unchanged tree changed revision %ld to %ld\n", before, revision);
      return 1;
    }
    finds.push_back(TimeCommand("find '" + root + "' -printf '%s %T@\\n' > /dev/null"));
  }
  database.reset();
  TheConfig = nullptr;

  double first = Median(firstScans), md5 = Median(md5sums), rescan = Median(rescans), find = Median(finds);
  printf("first scan   %8.3f s   md5sum of the files  %8.3f s   ratio %6.1f\n", first, md5, first / md5);
  printf("rescan       %8.3f s   find -printf         %8.3f s   ratio %6.1f\n", rescan, find, rescan / find);
  printf("per file: first scan %.0f us, rescan %.0f us\n", first / files * 1e6, rescan / files * 1e6);
  RemoveTree(base);
  return 0;
}
