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

}  // namespace mediatest

#endif
