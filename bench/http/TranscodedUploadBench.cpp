// A timed driver: MP3 made on the fly from a FLAC track, as the music upload
// sends every file that is neither MP3 nor a streamable M4A, measured three
// ways, best of a few runs each: the transcoder alone (its buffers pulled
// and dropped), and the same stream as the chunked body of a resumable
// upload to the local test service over HTTPS, inside the bandwidth manager
// and outside it. Rates are of MP3 bytes made, and of audio seconds per
// second of wall time.
//   bench_transcoded_upload [seconds of audio] [runs]
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/upload/DoxelClient.h"
#include "Core/upload/TranscoderInputStream.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "app/config/ConfigManager.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kRate = 44100;
const uint16_t kKbps = 320;
const int kReadSize = 16384;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A stereo 16-bit FLAC file of `seconds` of two tones with a little noise,
// so the encoder has real work.
bool MakeFlac(const std::string& path, int seconds) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (encoder == nullptr) return false;
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  bool ok =
      FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  std::vector<FLAC__int32> block(2 * kRate);
  uint32_t noise = 12345;
  for (int second = 0; ok && second < seconds; ++second) {
    for (uint32_t i = 0; i < kRate; ++i) {
      const double t = (static_cast<double>(second) * kRate + i) / kRate;
      noise = noise * 1103515245u + 12345u;
      const int jitter = static_cast<int>((noise >> 16) & 0x3FF) - 512;
      block[2 * i] = static_cast<FLAC__int32>(9000 * std::sin(2 * M_PI * 440 * t)) + jitter;
      block[2 * i + 1] = static_cast<FLAC__int32>(9000 * std::sin(2 * M_PI * 660 * t)) - jitter;
    }
    ok = FLAC__stream_encoder_process_interleaved(encoder, block.data(), kRate);
  }
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

// A converting transcoder as the music upload makes it for a FLAC track.
MusicTranscoder* Transcoder(const std::string& path) {
  MusicTranscoder* transcoder = MusicTranscoder::CreateTranscoder(QelFilePath(path.c_str()), FILETYPE_FLAC, 0, 2, kRate,
                                                                  FILETYPE_MP3, kKbps, nullptr, 0, 0, 0);
  if (!transcoder->Init(0, kKbps, false)) {
    delete transcoder;
    return nullptr;
  }
  return transcoder;
}

// Seconds to pull every buffer from the transcoder; the MP3 bytes in `bytes`.
double TranscoderAlone(const std::string& path, uint64_t& bytes) {
  Clock::time_point start = Clock::now();
  std::unique_ptr<MusicTranscoder> transcoder(Transcoder(path));
  if (!transcoder) return -1;
  bytes = 0;
  // Asked for as much as the transfer asks for in one read (its upload
  // buffer).
  int length = kReadSize;
  while (transcoder->GetNextBuffer(length) != nullptr) {
    bytes += static_cast<uint64_t>(length);
    length = kReadSize;
  }
  return transcoder->Failed() ? -1 : Seconds(start);
}

// Seconds for a whole upload of the transcoded stream (session opening and
// one chunked PUT); the MP3 bytes the service took in `bytes`.
double Upload(LockerService& locker, const std::string& path, uint64_t& bytes) {
  Json::Value track(Json::objectValue);
  track["title"] = "bench";
  track["status"] = "waiting";
  const std::string id = locker.Control("tracks", track)["id"].asString();
  const std::string startUrl = locker.HttpsUrl() + "/uploadzk/hollinagent";
  DoxelClient client(nullptr, "bench.flac", path.c_str(), -1, "audio/mpeg", 0, "", "", startUrl.c_str());
  client.setResultReported(true);
  Clock::time_point start = Clock::now();
  if (client.startUploadSession(nullptr, 0, false, {{"ServerId", id}}) != UPLOAD_STATE_READY_TO_SEND) return -1;
  MusicTranscoder* transcoder = Transcoder(path);
  if (transcoder == nullptr) return -1;
  if (client.doUpload(new TranscoderInputStream(transcoder, -1, 0)) != UPLOAD_STATE_DONE) return -1;
  bytes = static_cast<uint64_t>(client.bytes_transferred());
  return Seconds(start);
}

void Report(const char* what, double seconds, uint64_t bytes, int audioSeconds) {
  printf("%-40s %6.2f s  %6.2f MB/s of MP3  %6.1fx real time\n", what, seconds, bytes / seconds / 1e6,
         audioSeconds / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int audioSeconds = argc > 1 ? atoi(argv[1]) : 120;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;

  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  if (token.empty()) return 1;
  const std::string flac = config.ScratchFolder() + "/bench.flac";
  if (!MakeFlac(flac, audioSeconds)) {
    fprintf(stderr, "the FLAC source could not be made\n");
    return 1;
  }

  double alone = 1e9, managed = 1e9, unmanaged = 1e9;
  uint64_t aloneBytes = 0, managedBytes = 0, unmanagedBytes = 0;
  for (int run = 0; run < runs; ++run) {
    uint64_t bytes = 0;
    const double seconds = TranscoderAlone(flac, bytes);
    if (seconds < 0) return 1;
    if (seconds < alone) alone = seconds, aloneBytes = bytes;
  }
  for (int run = 0; run < runs; ++run) {
    uint64_t bytes = 0;
    const double seconds = Upload(locker, flac, bytes);
    if (seconds < 0) {
      fprintf(stderr, "an upload failed\n");
      return 1;
    }
    if (seconds < managed) managed = seconds, managedBytes = bytes;
  }
  TheConfig->SetOverrideConfigInt("MusicUploadBandwidthPriority", 1, BandwidthManager::kUnmanaged, 500);
  for (int run = 0; run < runs; ++run) {
    uint64_t bytes = 0;
    const double seconds = Upload(locker, flac, bytes);
    if (seconds < 0) {
      fprintf(stderr, "an upload failed\n");
      return 1;
    }
    if (seconds < unmanaged) unmanaged = seconds, unmanagedBytes = bytes;
  }
  printf("%d s of stereo FLAC to MP3 at %u kbit/s, best of %d:\n", audioSeconds, kKbps, runs);
  Report("transcoder alone", alone, aloneBytes, audioSeconds);
  Report("upload, inside the bandwidth manager", managed, managedBytes, audioSeconds);
  Report("upload, outside the bandwidth manager", unmanaged, unmanagedBytes, audioSeconds);
  if (managedBytes != aloneBytes || unmanagedBytes != aloneBytes) {
    fprintf(stderr, "the service took %llu and %llu bytes of %llu made\n",
            static_cast<unsigned long long>(managedBytes), static_cast<unsigned long long>(unmanagedBytes),
            static_cast<unsigned long long>(aloneBytes));
    return 1;
  }
  locker.Stop();
  return 0;
}
