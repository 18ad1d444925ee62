// A timed driver: a track's audio uploaded through the resumable upload
// client (session opening, then one streamed PUT from the file) beside
// `curl -T` of the same file to a data address of the same local test
// service, over HTTPS, best of a few runs each; then the peak resident size
// of this process after uploading a small and then the large file, which
// must stay flat since the body is streamed from disk. The client's pace is
// the bandwidth manager's (the service's cap); the same upload outside it
// shows the transfer path itself.
//   bench_doxel_upload [megabytes] [runs] [small megabytes]
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/upload/DoxelClient.h"
#include "Core/upload/MusicFileInputStream.h"
#include "app/config/ConfigManager.h"
#include "bench/support/Curl.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string MakeFile(const std::string& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path;
}

class Bench {
 public:
  Bench(LockerService& locker, const std::string& token) : _locker(locker), _token(token) {}

  // A session for a fresh track: its data address, empty on failure.
  std::string OpenSession(DoxelClient& client) {
    Json::Value track(Json::objectValue);
    track["title"] = "bench";
    track["status"] = "waiting";
    const std::string id = _locker.Control("tracks", track)["id"].asString();
    if (client.startUploadSession(nullptr, 0, false, {{"ServerId", id}}) != UPLOAD_STATE_READY_TO_SEND) return "";
    return client.upload_url();
  }

  std::unique_ptr<DoxelClient> Client(const std::string& path, long megabytes) {
    const std::string start = _locker.HttpsUrl() + "/uploadzk/hollinagent";
    std::unique_ptr<DoxelClient> client(new DoxelClient(nullptr, "bench.mp3", path.c_str(),
                                                        static_cast<int>(megabytes << 20), "audio/mpeg", 0, "", "",
                                                        start.c_str()));
    client->setResultReported(true);
    return client;
  }

  // Seconds for the whole upload through the client, or a negative value.
  double Ours(const std::string& path, long megabytes) {
    auto client = Client(path, megabytes);
    Clock::time_point start = Clock::now();
    if (OpenSession(*client).empty()) return -1;
    auto* stream = new MusicFileInputStream(QelFilePath(path.c_str()), static_cast<size_t>(megabytes) << 20, false);
    if (client->doUpload(stream) != UPLOAD_STATE_DONE) return -1;
    return Seconds(start);
  }

  double Curl(const std::string& path, long megabytes, const std::string& roots) {
    auto client = Client(path, megabytes);
    const std::string data = OpenSession(*client);
    if (data.empty()) return -1;
    Clock::time_point start = Clock::now();
    if (!benchcurl::Run(benchcurl::Command(roots, {"-o", "/dev/null", "-H", "Content-Type: audio/mpeg", "-H", "Expect:",
                                                   "-H", "Authorization: Bearer " + _token, "-T", path, data}))) {
      return -1;
    }
    return Seconds(start);
  }

 private:
  LockerService& _locker;
  std::string _token;
};

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? atol(argv[1]) : 300;
  const int runs = argc > 2 ? atoi(argv[2]) : 2;
  const long small = argc > 3 ? atol(argv[3]) : 10;

  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  if (token.empty()) return 1;
  const std::string roots = config.ConfigFolder() + "/roots.pem";
  Bench bench(locker, token);

  const std::string smallFile = MakeFile(config.ScratchFolder() + "/small.bin", small);
  const double smallSeconds = bench.Ours(smallFile, small);
  const long smallRss = PeakRssKb();
  const std::string largeFile = MakeFile(config.ScratchFolder() + "/large.bin", megabytes);
  double ours = 1e9, curl = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double a = bench.Ours(largeFile, megabytes);
    const double b = bench.Curl(largeFile, megabytes, roots);
    if (a < 0 || b < 0 || smallSeconds < 0) {
      fprintf(stderr, "an upload failed\n");
      return 1;
    }
    ours = std::min(ours, a);
    curl = std::min(curl, b);
  }
  const long largeRss = PeakRssKb();
  // The same upload outside the bandwidth manager, whose cap (at most the
  // service's 20000 kbps) otherwise sets the pace.
  TheConfig->SetOverrideConfigInt("MusicUploadBandwidthPriority", 1, BandwidthManager::kUnmanaged, 500);
  double unmanaged = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double seconds = bench.Ours(largeFile, megabytes);
    if (seconds < 0) return 1;
    unmanaged = std::min(unmanaged, seconds);
  }
  printf("%ld MB upload, best of %d: client %.1f MB/s, curl -T %.1f MB/s, ratio %.2f\n", megabytes, runs,
         megabytes / ours, megabytes / curl, (megabytes / ours) / (megabytes / curl));
  printf("outside the bandwidth manager: client %.1f MB/s, ratio %.2f\n", megabytes / unmanaged,
         (megabytes / unmanaged) / (megabytes / curl));
  printf("peak RSS after %ld MB: %ld kB; after %ld MB: %ld kB\n", small, smallRss, megabytes, largeRss);
  locker.Stop();
  return 0;
}
