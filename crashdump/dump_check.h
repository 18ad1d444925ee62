#ifndef BRELLOW_CRASHDUMP_DUMP_CHECK_H
#define BRELLOW_CRASHDUMP_DUMP_CHECK_H

#include "crashdump/direct_syscalls.h"

namespace korvane_shardcatch {

// Ends the process with status 1 after writing "Assertion failure <text>" to
// standard error. Only raw system calls: it runs in the dump child, where
// the trace facility, stdio and the heap are off limits.
[[noreturn]] inline void DumpCheckFailed(const char* text) {
  static const char kPrefix[] = "Assertion failure <";
  static const char kSuffix[] = ">\n";
  size_t length = 0;
  while (text[length] != '\0') ++length;
  sys::Write(2, kPrefix, sizeof(kPrefix) - 1);
  sys::Write(2, text, length);
  sys::Write(2, kSuffix, sizeof(kSuffix) - 1);
  sys::ExitGroup(1);
}

}  // namespace korvane_shardcatch

// A broken precondition of the dump code: the dump child cannot go on
// safely, so it ends and the dump counts as failed.
#define DUMP_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) ::korvane_shardcatch::DumpCheckFailed(#condition);   \
  } while (0)

#endif
