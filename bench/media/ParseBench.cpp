// Parsing 1,000 tagged MP3 files as the scanner does (tags, picture place,
// audio range and the identity hash over the audio), against the md5sum
// tool hashing the same files whole, in the same run. Both read every audio
// byte once; the parse also reads the tags and walks every frame header in
// the bytes the hash reads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/media/MediaFileParser.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/transcoder/Mp3TestEncoder.h"

extern char** environ;

namespace {

constexpr int kFiles = 1000;
constexpr int kSeconds = 10;  // 160 KB of 128 kbit/s audio a file

struct Library {
  TempFolder dir;
  std::vector<std::string> paths;
  std::vector<uint32_t> sizes;
};

// Files of the same audio behind tags that differ, each with a cover.
Library& Files() {
  static Library* library = [] {
    auto* made = new Library;
    const std::vector<uint8_t> audio =
        mediatest::EncodeMp3({}, mediatest::MusicSignal(2, kSeconds * 44100));
    const std::vector<uint8_t> cover(20000, 0x5C);
    using namespace id3test;
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      const Bytes tag = Tag(3, {Frame(3, "TIT2", TextContent("Track " + n)), Frame(3, "TPE1", TextContent("Artist")),
                                Frame(3, "TALB", TextContent("Album " + std::to_string(i / 12))),
                                Frame(3, "TRCK", TextContent(std::to_string(i % 12 + 1) + "/12")),
                                Frame(3, "TCON", TextContent("(17)")), Frame(3, "TSRC", TextContent("ISRC" + n)),
                                Frame(3, "APIC", PictureContent(3, cover, "image/jpeg"))},
                            0, 1024);
      Bytes file = tag;
      file.insert(file.end(), audio.begin(), audio.end());
      made->paths.push_back(made->dir.File("track" + n + ".mp3"));
      made->sizes.push_back(static_cast<uint32_t>(file.size()));
      mediatest::WriteFile(made->paths.back(), file);
    }
    return made;
  }();
  return *library;
}

void BM_ParseTaggedMp3Files(benchmark::State& state) {
  Library& library = Files();
  for (auto _ : state) {
    for (size_t i = 0; i < library.paths.size(); ++i) {
      XFile file({}, "track.mp3", 0, 0, library.sizes[i], false, false);
      file.SetMediaType(MEDIATYPE_MUSIC);
      XFileErrorReason reason = ERROR_REASON_NONE;
      if (!MediaFileParser::ParseFile(file, QelFilePath(library.paths[i].c_str()), reason, false) ||
          file.Music().md5Hash.size() != 22) {
        state.SkipWithError("parse failed");
        return;
      }
    }
  }
  state.counters["files_per_s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseTaggedMp3Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Md5sumToolSameFiles(benchmark::State& state) {
  if (access("/usr/bin/md5sum", X_OK) != 0) {
    state.SkipWithError("md5sum is not installed");
    return;
  }
  Library& library = Files();
  std::vector<const char*> argv = {"md5sum"};
  for (const std::string& path : library.paths) argv.push_back(path.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, "/usr/bin/md5sum", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
      state.SkipWithError("cannot start md5sum");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["files_per_s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Md5sumToolSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Files();  // written before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &Files();
  return 0;
}
