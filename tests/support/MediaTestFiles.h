#ifndef BRELLOW_TESTS_SUPPORT_MEDIATESTFILES_H
#define BRELLOW_TESTS_SUPPORT_MEDIATESTFILES_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fixture paths and file reads and writes for the media tests.
namespace mediatest {

inline std::string FixturePath(const std::string& name) {
  const char* root = getenv("BRELLOW_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/fixtures/media/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Puts an MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz, no padding)
// every 417 bytes of `bytes`, from its start: whatever the rest holds, the
// scan then takes it for a stream of such frames, the last one cut short.
inline void StampFrameHeaders(std::string& bytes) {
  for (size_t frame = 0; frame + 4 <= bytes.size(); frame += 417) bytes.replace(frame, 4, "\xFF\xFB\x90\x00", 4);
}

}  // namespace mediatest

#endif
