// The answer to a sample challenge: a 30-second range of a 60-second
// track made into a 128 kbit/s MP3 sample, as the sample requests do before
// posting it, from an MP3 and from a FLAC source. "x_realtime" is seconds
// of sample made per second of wall time.
#include "Core/ServerProcessorUploadSampleRequests.h"
#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
#include "app/records/XFile.h"
#include "messages/upload.pb.h"

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTrackSeconds = 60;
constexpr int kSampleSeconds = 30;
constexpr int kRate = 44100;

std::string Scratch(const std::string& name) { return "/tmp/brellow-sample-bench-" + std::to_string(getpid()) + name; }

// A chord with some noise, stereo.
std::vector<int16_t> Music(int seconds) {
  const int frames = seconds * kRate;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  uint32_t state = 1;
  for (int i = 0; i < frames; ++i) {
    state = state * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / kRate;
    const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t) +
                     3000 * std::sin(2 * M_PI * 330 * t) + (state >> 20) % 800;
    pcm[2 * i] = static_cast<int16_t>(v);
    pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v);
  }
  return pcm;
}

bool WriteMp3(const std::string& path, const std::vector<int16_t>& pcm) {
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, 256);
  lame_set_VBR(lame, vbr_off);
  lame_init_params(lame);
  const int frames = static_cast<int>(pcm.size() / 2);
  std::vector<uint8_t> out(static_cast<size_t>(frames) + 65536);
  int n = lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data()), frames, out.data(),
                                         static_cast<int>(out.size()));
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(lame);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  fwrite(out.data(), 1, static_cast<size_t>(n), file);
  return fclose(file) == 0;
}

bool WriteFlac(const std::string& path, const std::vector<int16_t>& pcm) {
  std::vector<int32_t> wide(pcm.begin(), pcm.end());
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, wide.data(), static_cast<unsigned>(pcm.size() / 2));
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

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
  source.ok = written && MediaFileParser::ParseFile(source.file, QelFilePath(path.c_str()), reason, true);
  return source;
}

const Source& Mp3() {
  static const Source source = Parsed(Scratch(".mp3"), WriteMp3(Scratch(".mp3"), Music(kTrackSeconds)));
  return source;
}
const Source& Flac() {
  static const Source source = Parsed(Scratch(".flac"), WriteFlac(Scratch(".flac"), Music(kTrackSeconds)));
  return source;
}

void BM_SampleAnswer(benchmark::State& state, const Source& (*source)()) {
  const Source& from = source();
  if (!from.ok) return state.SkipWithError("cannot make the source file");
  wireless_pellis_zephrin::ChallengeInfo challenge;
  challenge.set_client_track_id("bench");
  challenge.set_start_millis(15000);
  challenge.set_duration_millis(kSampleSeconds * 1000);
  size_t bytes = 0;
  for (auto _ : state) {
    wireless_pellis_zephrin::TrackSample sample;
    ServerProcessorUploadSampleRequests::AnswerChallenge(QelFilePath(from.path.c_str()), from.file, challenge, sample);
    bytes = sample.sample().size();
    if (bytes == 0) return state.SkipWithError("no sample was made");
  }
  state.counters["sample_bytes"] = static_cast<double>(bytes);
  state.counters["x_realtime"] = benchmark::Counter(kSampleSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_SampleAnswer, mp3, &Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_SampleAnswer, flac, &Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  ConfigManager config;
  TheConfig = &config;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* suffix : {".mp3", ".flac"}) unlink(Scratch(suffix).c_str());
  TheConfig = nullptr;
  return 0;
}
