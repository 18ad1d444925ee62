// The answer to a sample challenge: a 30-second range of a 60-second
// track made into a 128 kbit/s MP3 sample, as the sample requests do before
// posting it, from an MP3 and from a FLAC source. "x_realtime" is seconds
// of sample made per second of wall time.
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
#include "app/records/XFile.h"
#include "bench/support/BenchAudio.h"
#include "messages/upload.pb.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

namespace {

// The length of the generated source track; the 30-second sample sits inside it.
constexpr int kTrackSeconds = 60;
constexpr int kSampleSeconds = 30;
using benchaudio::Music;
using benchaudio::WriteFlac;
using benchaudio::WriteMp3;

// The process id in the name keeps concurrent runs apart; `name` is the file's suffix.
std::string Scratch(const std::string& name) { return "/tmp/brellow-sample-bench-" + std::to_string(getpid()) + name; }

// A written source file, its parsed record, and whether both the writing and the parsing
// succeeded.
struct Source {
  std::string path;
  XFile file;
  bool ok = false;
};

Source Parsed(const std::string& path, bool written) {
  Source source;
  source.path = path;
  source.file = XFile({}, path, 0, 0, 0, false, false);
  source.file.SetMediaType(MEDIATYPE_MUSIC);
  XFileErrorReason reason = ERROR_REASON_NONE;
  // If the file was not written, ParseFile is never called and `ok` stays false.
  source.ok = written && MediaFileParser::ParseFile(source.file, QelFilePath(path.c_str()), reason, true);
  return source;
}

const Source& Mp3() {
  // Static, so the MP3 is written and parsed once, on the first call; both Scratch calls give the
  // same path.
  static const Source source = Parsed(Scratch(".mp3"), WriteMp3(Scratch(".mp3"), Music(kTrackSeconds)));
  return source;
}
const Source& Flac() {
  static const Source source = Parsed(Scratch(".flac"), WriteFlac(Scratch(".flac"), Music(kTrackSeconds)));
  return source;
}

void BM_SampleAnswer(benchmark::State& state, const Source& (*source)()) {
  const Source& from = source();
  // A source that could not be made skips the benchmark with an error instead of timing nothing.
  if (!from.ok) return state.SkipWithError("cannot make the source file");
  wireless_pellis_zephrin::ChallengeInfo challenge;
  challenge.set_client_track_id("bench");
  // A range from 15 s to 45 s of the 60-second track.
  challenge.set_start_millis(15000);
  challenge.set_duration_millis(kSampleSeconds * 1000);
  size_t bytes = 0;
  for (auto _ : state) {
    wireless_pellis_zephrin::TrackSample sample;
    ServerProcessorUploadSampleRequests::AnswerChallenge(QelFilePath(from.path.c_str()), from.file, challenge, sample);
    // Keeps the last iteration's size for the counter; an empty sample ends the benchmark with an
    // error.
    bytes = sample.sample().size();
    if (bytes == 0) return state.SkipWithError("no sample was made");
  }
  state.counters["sample_bytes"] = static_cast<double>(bytes);
  // Reported as 30 times the iterations, divided by elapsed wall time; for example, one 30-second
  // sample made in 100 ms gives 300.
  state.counters["x_realtime"] = benchmark::Counter(kSampleSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, not processor time, over at least 3 seconds of runs.
BENCHMARK_CAPTURE(BM_SampleAnswer, mp3, &Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_SampleAnswer, flac, &Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // TheConfig points at this ConfigManager for as long as the benchmarks run, and is cleared
  // before it goes out of scope.
  ConfigManager config;
  TheConfig = &config;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Both scratch files are removed after the runs.
  for (const char* suffix : {".mp3", ".flac"}) unlink(Scratch(suffix).c_str());
  TheConfig = nullptr;
  return 0;
}
