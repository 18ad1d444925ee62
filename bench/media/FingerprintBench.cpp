// The client fingerprint of a 30-second range of a 40-second stereo
// 128 kbit/s MP3, against the mpg123 command-line tool decoding the same
// frames to PCM (written to /dev/null), in the same run. The fingerprint
// walks the frame headers to its start second and decodes only up to the
// frequency lines; the tool decodes all the way to PCM.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "MusicTranscoder/ClientFingerprint.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/transcoder/Mp3TestEncoder.h"

extern char** environ;

namespace {

constexpr int kFileSeconds = 40;
constexpr int kStartSecond = 5;
constexpr int kRangeSeconds = 30;

const std::string& Mp3File() {
  static const std::string path = [] {
    std::string file = "/tmp/brellow-fingerprint-bench-" + std::to_string(getpid()) + ".mp3";
    mediatest::WriteFile(file, mediatest::EncodeMp3({}, mediatest::MusicSignal(2, kFileSeconds * 44100)));
    return file;
  }();
  return path;
}

void BM_Fingerprint(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> fingerprint;
    if (!ClientFingerprint::OfRange(QelFilePath(Mp3File().c_str()), FILETYPE_MP3, 2, 44100, kStartSecond,
                                    kRangeSeconds, fingerprint)) {
      state.SkipWithError("fingerprint failed");
      return;
    }
    bytes = fingerprint.size();
  }
  state.counters["granules"] = static_cast<double>(bytes / 40);
  state.counters["x_realtime"] = benchmark::Counter(kRangeSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same range as whole frames of 1152 samples: skip the frames before
// the start second, decode those of the range.
void BM_Mpg123ToolSameRange(benchmark::State& state) {
  if (access("/usr/bin/mpg123", X_OK) != 0) {
    state.SkipWithError("the mpg123 tool is not installed");
    return;
  }
  const std::string skip = std::to_string(static_cast<int>(kStartSecond * 44100.0 / 1152));
  const std::string count = std::to_string(static_cast<int>(std::ceil(kRangeSeconds * 44100.0 / 1152)));
  for (auto _ : state) {
    const char* argv[] = {"mpg123", "-q", "-w", "/dev/null", "-k", skip.c_str(), "-n", count.c_str(),
                          Mp3File().c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/usr/bin/mpg123", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start mpg123");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.counters["x_realtime"] = benchmark::Counter(kRangeSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mpg123ToolSameRange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Mp3File();  // encoded before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(Mp3File().c_str());
  return 0;
}
