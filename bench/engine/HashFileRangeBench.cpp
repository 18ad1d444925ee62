// The content hash of a challenge over a large file range: compare its
// bytes per second with `sha256sum` of the same file.
#include "Core/upload/HashFileRange.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// 64 MiB in all, written below as 64 copies of a 1 MiB block.
const size_t kFileSize = 64 << 20;

// Creates a unique file under /tmp and returns its path, or an empty string when mkstemp fails.
std::string MakeFile() {
  char pattern[] = "/tmp/brellow-bench-hash-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return std::string();
  std::vector<char> block(1 << 20);
  // Each byte is derived from its own index alone, so every run hashes the same contents.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
  // A short write stops the filling, which leaves the file shorter than kFileSize.
  for (size_t written = 0; written < kFileSize; written += block.size())
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
  close(fd);
  // Static so that the atexit lambda, which captures nothing, can still reach the path to unlink
  // it.
  static std::string made = pattern;
  atexit([] { unlink(made.c_str()); });
  return made;
}

void BM_HashFileRange(benchmark::State& state) {
  // Static, so the file is made once, on the first call, and every run of the benchmark reuses it.
  static const std::string path = MakeFile();
  const unsigned char seed[16] = {1, 2, 3};
  unsigned char digest[32];
  for (auto _ : state) {
    // Hashes the whole file from offset 0 on each iteration; a failed hash ends the benchmark with
    // an error rather than timing failures.
    if (!HashFileRange(QelFilePath(path.c_str()), 0, kFileSize, seed, sizeof seed, digest)) {
      state.SkipWithError("hash failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  // Iterations times kFileSize gives the bytes-per-second figure to set beside `sha256sum`.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_HashFileRange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
