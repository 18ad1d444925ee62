// A timed driver: one track download through the engine's clients (the
// location request, the transfer into a temporary file with the MD5 of the
// audio behind the tag, the move into the track's folder) beside the same
// work done by commands: `curl -o` of the same address, then `md5sum` of the
// file, from the same local test service in the same run, best of a few
// runs each. The engine caps every download thread (20000 kbps at most), so
// that run gives curl the same cap; a second pair runs the transfer with its
// hash through the download transport without a cap, beside the commands
// without one. Then the move on its own beside rename(2) within one file
// system, and the copy across two file systems beside `mv`.
//   bench_download [megabytes] [runs]
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/download/CurlDownloadHttpClientImpl.h"
#include "Core/download/DownloadFileClient.h"
#include "Core/download/ExportTrackClient.h"
#include "Core/download/StoredFileDigests.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/XFileTypes.h"
#include "bench/support/Curl.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Report(const char* what, double ours, double theirs, const char* them) {
  printf("%-40s %11.6f s   %-14s %11.6f s   ratio %.2f\n", what, ours, them, theirs, ours / theirs);
}

void WriteBody(const std::string& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::string tag = std::string("ID3\x04\0\0\0\0\x08\0", 10) + std::string(1024, 't');
  out.write(tag.data(), static_cast<std::streamsize>(tag.size()));
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? atol(argv[1]) : 300;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;
  namespace fs = std::filesystem;
  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  if (token.empty()) return 1;
  TheConfig->SetMachineIdentifier(QelUtf8String("bench"));
  const std::string roots = config.ConfigFolder() + "/roots.pem";
  const std::string body = config.ScratchFolder() + "/served.mp3";
  WriteBody(body, megabytes);
  Json::Value track(Json::objectValue);
  track["title"] = "bench";
  track["audio_path"] = body;
  const std::string songId = locker.Control("tracks", track)["id"].asString();
  const std::string folder = config.ScratchFolder() + "/music";
  Processor owner("DownloadProcessor", 1);
  StoredFileDigests digests;

  const std::vector<std::string> curl = benchcurl::Command(roots);
  // The download address, as the location request answers it.
  auto locate = [&](std::string& url) {
    std::string located = config.ScratchFolder() + "/location.json";
    std::vector<std::string> command = curl;
    command.insert(command.end(), {"-o", located, "-H", "Authorization: Bearer " + token, "-H",
                                   "X-Device-ID: vexa:bench",
                                   locker.HttpsUrl() + "/music/export?songid=" + songId + "&version=2"});
    if (!benchcurl::Run(command)) return false;
    std::ifstream in(located);
    Json::Value reply;
    in >> reply;
    url = reply["url"].asString() + "&targetkbps=320";
    return true;
  };
  // curl -o, then md5sum, with an optional rate limit.
  auto commands = [&](const std::string& limit) {
    Clock::time_point start = Clock::now();
    std::string url;
    std::string copy = config.ScratchFolder() + "/curl.mp3";
    std::vector<std::string> command = curl;
    if (!limit.empty()) command.insert(command.end(), {"--limit-rate", limit});
    command.insert(command.end(), {"-o", copy});
    if (!locate(url)) return -1.0;
    command.push_back(url);
    if (!benchcurl::Run(command) || !benchcurl::Run({"md5sum", copy})) return -1.0;
    double seconds = Seconds(start);
    fs::remove(copy);
    return seconds;
  };

  const unsigned capKbps = TheConfig->GetEffectiveDownloadBandwidthPerThreadKbps();
  const std::string capBytes = std::to_string(static_cast<int64_t>(capKbps / 8) * 1024);
  double ours = 1e9, capped = 1e9, transport = 1e9, uncapped = 1e9;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(folder);
    Clock::time_point start = Clock::now();
    {
      ExportTrackClient client(&owner, digests, songId, "bench.mp3", folder, false);
      bool retry = false;
      if (client.Execute(600, 320, 0, retry) != XFILE_DOWNLOADED) return 1;
    }
    ours = std::min(ours, Seconds(start));
    double seconds = commands(capBytes);
    if (seconds < 0) return 1;
    capped = std::min(capped, seconds);

    start = Clock::now();
    {
      std::string url;
      if (!locate(url)) return 1;
      const std::string temporary = config.ScratchFolder() + "/transport.mp3";
      CurlDownloadHttpClientImpl client(&owner, QelFilePath(temporary.c_str()), BandwidthManager::kUnmanaged);
      client.init(url.c_str(), "GET");
      std::string hash;
      if (client.perform(false) != HTTPCLIENT_OK || !client.GetHash(hash) ||
          rename(temporary.c_str(), (folder + "/transport.mp3").c_str()) != 0)
        return 1;
    }
    transport = std::min(transport, Seconds(start));
    seconds = commands("");
    if (seconds < 0) return 1;
    uncapped = std::min(uncapped, seconds);
  }
  printf("%ld MB track, best of %d runs; the engine's cap per download thread: %u kbps\n", megabytes, runs, capKbps);
  Report("download, hash and move (capped)", ours, capped, "curl+md5sum");
  Report("transfer, hash and rename (no cap)", transport, uncapped, "curl+md5sum");

  const std::string moved = folder + "/bench.mp3";
  const std::string other = folder + "/other.mp3";
  const std::string shm = "/dev/shm/brellow-bench-" + std::to_string(getpid()) + ".mp3";
  DownloadFileClient mover(&owner, digests, "", "", "bench.mp3", folder);
  double move = 1e9, plainRename = 1e9, copy = 1e9, mv = 1e9;
  for (int run = 0; run < runs; ++run) {
    std::ofstream(other).close();
    Clock::time_point start = Clock::now();
    if (mover.moveFile(QelFilePath(moved.c_str()), QelFilePath(other.c_str())) != XFILE_DOWNLOADED) return 1;
    move = std::min(move, Seconds(start));
    start = Clock::now();
    if (rename(other.c_str(), moved.c_str()) != 0) return 1;
    plainRename = std::min(plainRename, Seconds(start));

    std::ofstream(shm).close();
    start = Clock::now();
    if (mover.moveFile(QelFilePath(moved.c_str()), QelFilePath(shm.c_str())) != XFILE_DOWNLOADED) return 1;
    copy = std::min(copy, Seconds(start));
    start = Clock::now();
    if (!benchcurl::Run({"mv", shm, moved})) return 1;
    mv = std::min(mv, Seconds(start));
  }
  Report("move within one file system", move, plainRename, "rename(2)");
  Report("move across file systems (copy)", copy, mv, "mv");
  fs::remove_all(folder);
  locker.Stop();
  return 0;
}
