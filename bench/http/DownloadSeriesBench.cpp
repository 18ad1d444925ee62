// A counting driver: the bytes the process reads while new tracks are
// downloaded through the engine's clients from the local test service into
// a folder that holds a series of their name, many files of their size
// alike but for their last bytes, each of which is compared with every new
// track. Each case starts with a new store of digests, as a run of the
// download side does; the transfers' own bytes are counted too. The cases:
// a series within the store's capacity, one past it, and a small series of
// larger files after a large one filled the store.
//   bench_download_series [tracks]
#include "Core/download/ExportTrackClient.h"
#include "Core/download/StoredFileDigests.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/XFileTypes.h"
#include "tests/support/IoCounts.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file of `bytes` bytes, all 'a' but for `tail` at its end.
void WriteAlike(const std::string& path, size_t bytes, const std::string& tail) {
  std::ofstream(path, std::ios::binary) << std::string(bytes - tail.size(), 'a') << tail;
}

// The names of the series of `base` in `folder`: "base.mp3", then
// "base(1).mp3", "base(2).mp3", ... as the download names them.
std::string SeriesName(const std::string& folder, const std::string& base, size_t n) {
  return folder + "/" + base + (n == 0 ? std::string() : "(" + std::to_string(n) + ")") + ".mp3";
}

class Cases {
 public:
  Cases(LockerService& locker, const std::string& scratch, int tracks)
      : _locker(locker), _scratch(scratch), _tracks(tracks), _owner("DownloadProcessor", 1) {}

  // `count` alike files of `bytes` bytes named after `base` in `folder`.
  static void MakeSeries(const std::string& folder, const std::string& base, size_t count, size_t bytes) {
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) WriteAlike(SeriesName(folder, base, i), bytes, "s" + std::to_string(i));
  }

  // The bytes read while `tracks` new tracks of `bytes` bytes, alike to the
  // series but for their end, are downloaded as "base.mp3" into `folder`;
  // -1 when a download fails.
  double Download(StoredFileDigests& digests, const std::string& folder, const std::string& base, size_t bytes,
                  int tracks) {
    std::vector<std::string> songs;
    for (int i = 0; i < tracks; ++i) {
      const std::string served = _scratch + "/served-" + std::to_string(_served++) + ".mp3";
      WriteAlike(served, bytes, "t" + std::to_string(_served));
      Json::Value track(Json::objectValue);
      track["title"] = base;
      track["audio_path"] = served;
      songs.push_back(_locker.Control("tracks", track)["id"].asString());
    }
    const uint64_t before = IoCounts::ProcessBytesRead();
    for (const std::string& song : songs) {
      ExportTrackClient client(&_owner, digests, song, base + ".mp3", folder, false);
      bool retry = false;
      if (client.Execute(600, 320, 0, retry) != XFILE_DOWNLOADED) return -1;
    }
    return static_cast<double>(IoCounts::ProcessBytesRead() - before);
  }

  // A case of its own: `count` alike files of `bytes` bytes, then the
  // tracks; after `filler` alike 1 KB files of another name filled the
  // store (through one track of theirs), when given.
  bool Run(const char* what, size_t count, size_t bytes, size_t filler = 0) {
    const std::string folder = _scratch + "/series";
    fs::remove_all(folder);
    StoredFileDigests digests;
    double filling = 0;
    if (filler > 0) {
      MakeSeries(folder, "Filler", filler, 1024);
      filling = Download(digests, folder, "Filler", 1024, 1);
      if (filling < 0) return false;
    }
    MakeSeries(folder, "Alike", count, bytes);
    const double read = Download(digests, folder, "Alike", bytes, _tracks);
    fs::remove_all(folder);
    if (read < 0) return false;
    printf("%-52s %9.1f MB", what, read / 1e6);
    if (filler > 0) printf("   (filling: %.1f MB)", filling / 1e6);
    printf("\n");
    return true;
  }

 private:
  LockerService& _locker;
  std::string _scratch;
  int _tracks;
  Processor _owner;
  int _served = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? atoi(argv[1]) : 5;
  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  if (StartSignedInService(locker).empty()) return 1;
  TheConfig->SetMachineIdentifier(QelUtf8String("bench"));
  printf("bytes read by %d new tracks of a series; the store keeps %zu digests\n", tracks,
         StoredFileDigests::kMaxFiles);
  Cases cases(locker, config.ScratchFolder(), tracks);
  const bool ran = cases.Run("beside 300 files of 64 KB", 300, 65536) &&
                   cases.Run("beside 300 files of 64 KB, the store filled first", 300, 65536, 66000) &&
                   cases.Run("beside 60,000 files of 1 KB", 60000, 1024) &&
                   cases.Run("beside 70,000 files of 1 KB", 70000, 1024);
  locker.Stop();
  return ran ? 0 : 1;
}
