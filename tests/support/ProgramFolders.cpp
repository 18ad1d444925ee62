/*
 * Each ProgramFolders object makes a fresh, uniquely named temporary root and creates the folders
 * that Home(), ProgramFolder() and DatabaseFolder() name. Every root made in the process is
 * recorded and removed at exit. SetEnvironment points HOME and APP_WRAPPER at these folders.
 */
#include "tests/support/ProgramFolders.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every root made by this process; never destroyed, as the removal runs at exit.
std::vector<std::string>& Roots() {
  static std::vector<std::string>* roots = new std::vector<std::string>;
  return *roots;
}

void RemoveRoots() {
  for (const std::string& root : Roots()) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
}

}  // namespace

ProgramFolders::ProgramFolders(const std::string& name) {
  const char* temporary = getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/brellow-" + name + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is copied into a
  // writable buffer with a terminator. On failure _root stays empty and no folder is made.
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  _root = buffer.data();
  // The exit handler is registered only with the first root, so it runs once and removes them all.
  if (Roots().empty()) atexit(RemoveRoots);
  Roots().push_back(_root);
  // Each folder is made with mode 0700, in this order; a failure is reported and the remaining
  // folders are still tried.
  for (const std::string& folder : {Home(), ProgramFolder(), DatabaseFolder()}) {
    if (mkdir(folder.c_str(), 0700) != 0) ADD_FAILURE() << "cannot make " << folder;
  }
}

void ProgramFolders::SetEnvironment() const {
  // The overwrite flag 1 replaces any values already set.
  setenv("HOME", Home().c_str(), 1);
  setenv("APP_WRAPPER", Program().c_str(), 1);
}
