// Transcoding speed against the command-line tools on the same audio in the
// same run: a 30-second stereo FLAC file to 320 kbit/s MP3 (the upload of a
// lossless file) against `flac -dc x.flac | lame -b 320 - out.mp3`, and a
// 30-second range of a 60-second MP3 file to 128 kbit/s (a sample for the
// service) against `lame --mp3input -b 128` of a 30-second MP3 file.
// "x_realtime" is seconds of audio converted per second of wall time.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "MusicTranscoder/MusicTranscoder.h"
#include "bench/support/BenchAudio.h"

extern char** environ;

namespace {

constexpr int kSeconds = 30;
using benchaudio::kRate;
using benchaudio::Music;
using benchaudio::WriteFlac;
using benchaudio::WriteMp3;

std::string Scratch(const std::string& name) { return "/tmp/brellow-bench-" + std::to_string(getpid()) + name; }

struct Files {
  std::string flac = Scratch(".flac");
  std::string mp3Long = Scratch("-60.mp3");
  std::string mp3 = Scratch("-30.mp3");
  std::string out = Scratch("-out.mp3");
  bool ok = false;
};

const Files& Sources() {
  static const Files files = [] {
    Files f;
    f.ok = WriteFlac(f.flac, Music(kSeconds)) && WriteMp3(f.mp3Long, Music(2 * kSeconds)) &&
           WriteMp3(f.mp3, Music(kSeconds));
    return f;
  }();
  return files;
}

// Pulls every buffer of the transcoder, as the upload stream does.
bool Transcode(const std::string& path, XFileType type, uint32_t duration, uint32_t start, uint32_t end,
               uint16_t kbps) {
  std::unique_ptr<MusicTranscoder> transcoder(MusicTranscoder::CreateTranscoder(
      QelFilePath(path.c_str()), type, duration, 2, kRate, FILETYPE_MP3, kbps, nullptr, 0, start, end));
  if (!transcoder->Init(0, 256, false)) return false;
  int length = 0;
  while (const uint8_t* buffer = transcoder->GetNextBuffer(length)) benchmark::DoNotOptimize(buffer);
  return true;
}

bool Shell(const std::string& command) {
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveTools() { return access("/usr/bin/flac", X_OK) == 0 && access("/usr/bin/lame", X_OK) == 0; }

void BM_FlacTo320(benchmark::State& state) {
  if (!Sources().ok) return state.SkipWithError("cannot make the source files");
  for (auto _ : state) {
    if (!Transcode(Sources().flac, FILETYPE_FLAC, kSeconds, 0, 0, 320)) return state.SkipWithError("transcode failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlacTo320)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FlacTo320Tools(benchmark::State& state) {
  if (!Sources().ok || !HaveTools()) return state.SkipWithError("the flac and lame tools are not installed");
  const std::string command = "flac -dcs '" + Sources().flac + "' | lame --quiet -b 320 - '" + Sources().out + "'";
  for (auto _ : state) {
    if (!Shell(command)) return state.SkipWithError("the tools failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlacTo320Tools)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Mp3SampleTo128(benchmark::State& state) {
  if (!Sources().ok) return state.SkipWithError("cannot make the source files");
  for (auto _ : state) {
    if (!Transcode(Sources().mp3Long, FILETYPE_MP3, 2 * kSeconds, 15, 15 + kSeconds, 128))
      return state.SkipWithError("transcode failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mp3SampleTo128)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Mp3To128Tool(benchmark::State& state) {
  if (!Sources().ok || !HaveTools()) return state.SkipWithError("the lame tool is not installed");
  const std::string command = "lame --quiet --mp3input -b 128 '" + Sources().mp3 + "' '" + Sources().out + "'";
  for (auto _ : state) {
    if (!Shell(command)) return state.SkipWithError("the tool failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mp3To128Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Sources();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& path : {Sources().flac, Sources().mp3Long, Sources().mp3, Sources().out}) unlink(path.c_str());
  return 0;
}
