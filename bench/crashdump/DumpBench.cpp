// Timed driver: dumps of this program with 8 and with 64 threads besides
// the requesting one. Reports, per dump, the time the request takes and how
// long the other threads stay stopped. Each thread wakes every 200 µs and
// notes the longest gap between two wake-ups during a dump: the shortest of
// those gaps over all threads is the time every thread was stopped at
// once, the longest is the time some thread stayed stopped.
#include "crashdump/exception_handler.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Sleeper {
  std::atomic<int64_t> longest_gap{0};
  std::thread thread;
};

std::atomic<bool> g_stop{false};

void SleeperMain(Sleeper* sleeper) {
  int64_t last = NowNs();
  timespec pause = {0, 200000};
  while (!g_stop) {
    nanosleep(&pause, nullptr);
    int64_t now = NowNs();
    int64_t gap = now - last;
    if (gap > sleeper->longest_gap) sleeper->longest_gap = gap;
    last = now;
  }
}

bool Ignore(const char*, const char*, void*, bool succeeded) { return succeeded; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Run(int threads, int dumps, const std::string& folder) {
  g_stop = false;
  std::vector<Sleeper*> sleepers;
  for (int i = 0; i < threads; ++i) {
    Sleeper* sleeper = new Sleeper;
    sleeper->thread = std::thread(SleeperMain, sleeper);
    sleepers.push_back(sleeper);
  }
  usleep(50000);
  std::vector<double> totals, all_stopped, longest_stopped;
  int failures = 0;
  for (int i = 0; i < dumps; ++i) {
    for (Sleeper* sleeper : sleepers) sleeper->longest_gap = 0;
    int64_t start = NowNs();
    if (!korvane_shardcatch::ExceptionHandler::WriteDumpToDirectory(folder, Ignore, nullptr)) ++failures;
    int64_t end = NowNs();
    usleep(2000);
    int64_t shortest = INT64_MAX, longest = 0;
    for (Sleeper* sleeper : sleepers) {
      shortest = std::min<int64_t>(shortest, sleeper->longest_gap);
      longest = std::max<int64_t>(longest, sleeper->longest_gap);
    }
    totals.push_back((end - start) / 1e6);
    all_stopped.push_back(shortest / 1e6);
    longest_stopped.push_back(longest / 1e6);
  }
  g_stop = true;
  for (Sleeper* sleeper : sleepers) {
    sleeper->thread.join();
    delete sleeper;
  }
  printf("%2d threads: %d dumps (%d failed), median per dump: request %.1f ms, all threads stopped %.1f ms, "
         "longest stop of a thread %.1f ms (max %.1f ms)\n",
         threads, dumps, failures, Median(totals), Median(all_stopped), Median(longest_stopped),
         *std::max_element(longest_stopped.begin(), longest_stopped.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int dumps = argc > 1 ? atoi(argv[1]) : 20;
  char pattern[] = "/tmp/brellow-dump-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string folder = pattern;
  Run(8, dumps, folder);
  Run(64, dumps, folder);
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
  closedir(dir);
  rmdir(folder.c_str());
  return 0;
}
