/*
 * Reads one named counter from a kernel io file of "name value" pairs, for the process or for the
 * calling thread.
 */
#include "tests/support/IoCounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

uint64_t Count(const char* file, const char* key) {
  std::ifstream io(file);
  std::string name;
  uint64_t value = 0;
  // The key keeps its colon because each name is read as a whole token, such as "rchar:".
  while (io >> name >> value)
    if (name == key) return value;
  ADD_FAILURE() << "no " << key << " in " << file;
  return 0;
}

}  // namespace

uint64_t IoCounts::ProcessBytesRead() { return Count("/proc/self/io", "rchar:"); }

uint64_t IoCounts::ThreadReadCalls() { return Count("/proc/thread-self/io", "syscr:"); }
