// The quick file counter beside "find -type f | wc -l" on the same tree, in
// one run: bench_quick_counter [FILES] [ROUNDS]. Makes a tree of FILES
// (default 10,000) music files of 4 KiB in folders of 100 under a
// temporary folder, counts it ROUNDS times (default 5) with each, and
// prints the best time of each and their ratio. The first round of each
// warms the file system's caches.

#include "app/dialogs/QuickFileCounterThread.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool MakeTree(const std::string& root, int files) {
  const std::string block(4096, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/album" + std::to_string(i / 100);
    if (i % 100 == 0 && mkdir(folder.c_str(), 0700) != 0) return false;
    FILE* file = fopen((folder + "/track" + std::to_string(i) + ".mp3").c_str(), "w");
    if (file == nullptr) return false;
    fwrite(block.data(), 1, block.size(), file);
    fclose(file);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  char pattern[] = "/tmp/brellow-counter-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  if (!MakeTree(root, files)) {
    std::fprintf(stderr, "cannot make the tree under %s\n", root.c_str());
    return 1;
  }

  double counterBest = 1e9;
  double findBest = 1e9;
  unsigned counted = 0;
  long found = 0;
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    QuickFileCounterThread thread(nullptr, 0, {QelFilePath(root.c_str())});
    thread.start();
    thread.wait();
    counterBest = std::min(counterBest, Seconds(start));
    counted = thread.total();

    start = Clock::now();
    FILE* pipe = popen(("find '" + root + "' -type f | wc -l").c_str(), "r");
    if (pipe == nullptr || fscanf(pipe, "%ld", &found) != 1) found = -1;
    if (pipe != nullptr) pclose(pipe);
    findBest = std::min(findBest, Seconds(start));
  }
  std::printf("files %d: counter %u in %.4f s, find %ld in %.4f s, ratio %.2f\n", files, counted, counterBest, found,
              findBest, counterBest / findBest);
  std::string clean = "rm -rf '" + root + "'";
  return system(clean.c_str()) == 0 && counted == static_cast<unsigned>(found) ? 0 : 1;
}
