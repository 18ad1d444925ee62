/*
 * Fixture paths under a source root, whole-file reads and writes, and a temporary folder deleted
 * with its contents.
 */
#ifndef BRELLOW_TESTS_MEDIA_MEDIATESTFILES_H
#define BRELLOW_TESTS_MEDIA_MEDIATESTFILES_H

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fixture paths and scratch files for the media tests.
namespace mediatest {

inline std::string FixturePath(const std::string& name) {
  const char* root = getenv("BRELLOW_SOURCE_DIR");
  // Without BRELLOW_SOURCE_DIR the path is relative to the current directory.
  return std::string(root ? root : ".") + "/tests/fixtures/media/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as no bytes.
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
  // Empty input leaves an empty file.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A file in a fresh temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/brellow-media-XXXXXX";
    // mkdtemp rewrites the Xs in place; on failure _dir stays empty, so Path gives "/name" and the
    // destructor removes nothing.
    if (mkdtemp(tmpl)) _dir = tmpl;
  }
  ~ScratchDir() {
    if (_dir.empty()) return;
    // FTW_DEPTH removes each folder's entries before the folder, FTW_PHYS removes links without
    // following them, and a failed remove stops the walk.
    nftw(_dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  std::string Path(const std::string& name) const { return _dir + "/" + name; }

 private:
  std::string _dir;
};

}  // namespace mediatest

#endif
