#ifndef BRELLOW_CRASHDUMP_MINIDUMP_WRITER_MINIDUMP_WRITER_H
#define BRELLOW_CRASHDUMP_MINIDUMP_WRITER_MINIDUMP_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace korvane_shardcatch {

// Memory whose bytes must never reach a dump file: the program's
// environment strings, which often hold credentials. Copied stacks are
// zeroed where they overlap it.
struct HiddenRange {
  uint64_t start;
  uint64_t end;
};

// Writes a minidump of process `pid` into the new file `dump_path` (which
// must not exist yet), with `capture` (a CrashCapture of capture_size
// bytes) as the state of the requesting thread. Runs in the dump child:
// stops every thread of the process while it reads them. True when the
// header and the four standard streams were written.
bool WriteProcessMinidump(const char* dump_path, pid_t pid, const void* capture, size_t capture_size,
                          const HiddenRange& hidden);

// Called, when set, right after every thread has been stopped. Tests use it
// to hold the dump child there; the program leaves it null.
extern void (*g_after_attach_hook_for_testing)();

}  // namespace korvane_shardcatch

#endif
