/*
 * Makes and removes per-test folders: the constructor tries `base` first and falls back to $TMPDIR
 * or /tmp, and the destructor deletes the whole tree.
 */
#include "tests/support/TempFolder.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The new folder's path, empty when none could be made below `base`.
std::string MakeFolderBelow(const std::string& base) {
  std::string pattern = base + "/brellow-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

}  // namespace

TempFolder::TempFolder(const std::string& base) {
  if (!base.empty()) _path = MakeFolderBelow(base);
  if (_path.empty()) {
    const char* tmp = getenv("TMPDIR");
    _path = MakeFolderBelow(tmp && *tmp ? tmp : "/tmp");
  }
  if (_path.empty()) ADD_FAILURE() << "cannot make a temporary folder";
}

TempFolder::~TempFolder() {
  if (_path.empty()) return;
  // FTW_DEPTH visits a folder's contents before the folder, so remove() finds each folder empty;
  // FTW_PHYS removes links themselves rather than following them.
  nftw(_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

unsigned FileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}
