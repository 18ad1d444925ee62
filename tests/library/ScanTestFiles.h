#ifndef BRELLOW_TESTS_LIBRARY_SCANTESTFILES_H
#define BRELLOW_TESTS_LIBRARY_SCANTESTFILES_H

#include "tests/media/Id3TestBuilder.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Small music files and folders for walking real trees.
namespace scantest {

// An ID3v2.3-tagged MP3 of one second: mono, 32 kbit/s frames whose bytes
// follow `seed`, so that every seed gives its own content hash. About 4 KB.
inline std::vector<uint8_t> TaggedMp3(const std::string& title, uint32_t seed) {
  using namespace id3test;
  std::vector<uint8_t> bytes = Tag(3, {Frame(3, "TIT2", TextContent(title)), Frame(3, "TPE1", TextContent("Artist")),
                                       Frame(3, "TALB", TextContent("Album"))});
  // MPEG-1 Layer III, 32 kbit/s, 44.1 kHz, mono, no CRC: 104-byte frames.
  const uint8_t header[] = {0xFF, 0xFB, 0x10, 0xC0};
  const size_t kFrameBytes = 104;
  uint32_t state = seed * 2654435761u + 1;
  for (int frame = 0; frame < 40; ++frame) {
    bytes.insert(bytes.end(), header, header + 4);
    for (size_t i = 4; i < kFrameBytes; ++i) {
      state = state * 1103515245u + 12345u;
      bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
  }
  return bytes;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // An empty vector's data() may be null, which fwrite must not get.
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

inline bool SetModified(const std::string& path, time_t modified) {
  timeval times[2] = {{modified, 0}, {modified, 0}};
  return utimes(path.c_str(), times) == 0;
}

// A time the walk takes as settled: an hour ago.
inline time_t Settled() { return time(nullptr) - 3600; }

// A track file modified at `modified` (settled by default).
inline bool WriteTrack(const std::string& path, uint32_t seed, time_t modified = 0) {
  return WriteBytes(path, TaggedMp3("Track " + std::to_string(seed), seed)) &&
         SetModified(path, modified != 0 ? modified : Settled());
}

inline bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

}  // namespace scantest

#endif
