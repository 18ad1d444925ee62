// Decoding speed as a multiple of real time ("x_realtime": seconds of audio
// decoded per second of wall time): our Apple Lossless decoder, our MP3
// decoder over mpg123, and the mpg123 command-line tool decoding the same
// MP3 file in the same run.
#include <benchmark/benchmark.h>

#include <lame/lame.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "MusicTranscoder/AppleLosslessDecoder.h"
#include "MusicTranscoder/PcmDecoderMp3.h"
#include "app/media/mp4/Mp4File.h"

// Passed to posix_spawn so each spawned tool gets this process's environment.
extern char** environ;

namespace {

// Seconds of audio in the encoded file, and the seconds that each MP3 iteration counts toward its
// x_realtime figure.
constexpr int kMp3Seconds = 30;

// A 30-second stereo 128 kbit/s MP3 of a chord with some noise, made once.
const std::string& Mp3File() {
  // The lambda runs only on the first call, so the file is encoded once; the process id in the
  // name keeps concurrent runs from sharing a file.
  static const std::string path = [] {
    std::string file = "/tmp/brellow-bench-" + std::to_string(getpid()) + ".mp3";
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_init_params(lame);
    const int frames = kMp3Seconds * 44100;
    std::vector<int16_t> pcm(frames * 2);
    uint32_t state = 1;
    for (int i = 0; i < frames; ++i) {
      // A linear congruential step whose upper bits add 0 to 799 of noise; the peak, 6000 + 4000 +
      // 799 = 10,799, fits in int16_t, and the right channel is 0.8 of the left.
      state = state * 1103515245u + 12345u;
      double t = i / 44100.0;
      double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t) + (state >> 20) % 800;
      pcm[2 * i] = static_cast<int16_t>(v);
      pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v);
    }
    // At 128 kbit/s, 30 s is about 480,000 bytes, well within these 1,323,000 + 65,536 bytes.
    std::vector<uint8_t> out(frames + 65536);
    int n = lame_encode_buffer_interleaved(lame, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
    // Flushing writes the encoder's last frames after the n bytes already produced, into the room
    // still left.
    n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
    lame_close(lame);
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(out.data(), 1, n, f);
    fclose(f);
    return file;
  }();
  return path;
}

void BM_Mp3Decoder(benchmark::State& state) {
  for (auto _ : state) {
    // The decoder is built and opened inside the timed loop, so opening the file counts toward
    // each iteration.
    PcmDecoderMp3 decoder(QelFilePath(Mp3File().c_str()), kMp3Seconds, 2, 44100, 0, 0);
    if (!decoder.Init(0, 128)) {
      state.SkipWithError("cannot open the MP3 file");
      return;
    }
    int count = 0;
    while (decoder.WaitForUpdate() > 0) benchmark::DoNotOptimize(decoder.GetPcmBuffer(count));
  }
  // The iteration-invariant rate multiplies 30 s by the iterations and divides by elapsed time: at
  // 100 ms an iteration, x_realtime is 300.
  state.counters["x_realtime"] = benchmark::Counter(kMp3Seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mp3Decoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command-line tool in test mode (decode, no output), as a process.
void BM_Mpg123Tool(benchmark::State& state) {
  if (access("/usr/bin/mpg123", X_OK) != 0) {
    state.SkipWithError("the mpg123 tool is not installed");
    return;
  }
  for (auto _ : state) {
    // Each iteration spawns a new process, so process start-up is part of the time, unlike the
    // in-process decoder.
    const char* argv[] = {"mpg123", "-q", "-t", Mp3File().c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/usr/bin/mpg123", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start mpg123");
      return;
    }
    int status = 0;
    // Waiting for the child keeps the whole decode inside this iteration's time.
    waitpid(pid, &status, 0);
  }
  state.counters["x_realtime"] = benchmark::Counter(kMp3Seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mpg123Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every packet of a committed Apple Lossless fixture, decoded from memory.
void BM_AppleLosslessDecoder(benchmark::State& state, const char* name) {
  auto file = Mp4File::Open(std::string(BRELLOW_SOURCE_DIR) + "/tests/fixtures/media/" + name);
  if (!file) {
    state.SkipWithError("fixture missing");
    return;
  }
  Mp4TrackId track = file->FindFirstAudioTrackId();
  std::vector<uint8_t> config;
  file->GetTrackAlacConfiguration(track, config);
  AppleLosslessDecoder decoder;
  // The first 4 bytes of the configuration are skipped before Init; the size check keeps size - 4
  // from wrapping.
  if (config.size() < 4 || decoder.Init(config.data() + 4, static_cast<uint32_t>(config.size() - 4)) != 0) {
    state.SkipWithError("bad configuration");
    return;
  }
  std::vector<std::vector<uint8_t>> packets;
  for (Mp4SampleId s = 1; s <= file->GetTrackNumberOfSamples(track); ++s) {
    // Four spare bytes of room; the vector is then trimmed to the size ReadSample reports.
    std::vector<uint8_t> packet(file->GetSampleSize(track, s) + 4);
    uint32_t size = 0;
    file->ReadSample(track, s, packet.data(), static_cast<uint32_t>(packet.size()), &size);
    packet.resize(size);
    packets.push_back(std::move(packet));
  }
  std::vector<uint8_t> out(AppleLosslessDecoder::kOutputBufferBytes);
  // Frames add up over every iteration, and kIsRate divides the total by the whole elapsed time:
  // 10 iterations of 441,000 frames in 0.5 s give 100 s of audio, or 200.
  uint64_t frames = 0;
  for (auto _ : state) {
    for (auto& packet : packets) {
      // A fresh bit buffer for each packet, since every packet is decoded on its own.
      AppleLosslessBitBuffer bits;
      bits.Init(packet.data(), static_cast<uint32_t>(packet.size()));
      uint32_t decoded = 0;
      decoder.Decode(&bits, out.data(), decoder.GetFrameLength(), decoder.GetNumChannels(), &decoded);
      frames += decoded;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_AppleLosslessDecoder, stereo_tone, "alac-stereo16.m4a")->UseRealTime();
BENCHMARK_CAPTURE(BM_AppleLosslessDecoder, stereo_noise, "alac-noise16.m4a")->UseRealTime();
BENCHMARK_CAPTURE(BM_AppleLosslessDecoder, mono_tone, "alac-mono16.m4a")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The call here makes encoding happen before timing starts; the unlink at the end removes that
  // same cached path.
  Mp3File();  // encoded before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(Mp3File().c_str());
  return 0;
}
