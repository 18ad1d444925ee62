/*
 * Makes a fresh folder with mkdtemp, writes input files into it, and removes it with everything
 * inside on destruction. Any failure to create or write aborts through FUZZ_CHECK.
 */
#include "fuzz/FuzzTempFolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/FuzzCheck.h"

namespace {

// Files written on every input: memory when the machine offers it.
std::string Parent() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

}  // namespace

FuzzTempFolder::FuzzTempFolder(const char* prefix) {
  std::string pattern = Parent() + "/" + prefix + "-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  _path = pattern;
}

FuzzTempFolder::~FuzzTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
}

std::string FuzzTempFolder::Write(const char* name, const uint8_t* data, size_t size) const {
  const std::string path = File(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(out != nullptr);
  // The size test skips fwrite for empty input, so a null pointer with size 0 still leaves an
  // empty file.
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, out) == size);
  FUZZ_CHECK(std::fclose(out) == 0);
  return path;
}
