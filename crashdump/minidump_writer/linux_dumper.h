#ifndef BRELLOW_CRASHDUMP_MINIDUMP_WRITER_LINUX_DUMPER_H
#define BRELLOW_CRASHDUMP_MINIDUMP_WRITER_LINUX_DUMPER_H

#include "crashdump/file_id.h"
#include "crashdump/page_pool.h"
#include "crashdump/pool_vector.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/user.h>

namespace korvane_shardcatch {

// One line of /proc/PID/maps.
struct MappedRegion {
  static constexpr unsigned kNameSize = 256;

  uint64_t start_addr;
  uint64_t size;
  uint64_t offset;
  // The mapped file's path, "linux-gate.so" for the vDSO, or empty.
  char name[kNameSize];
};

// What ptrace tells of one stopped thread.
struct ThreadInfo {
  pid_t tgid;
  pid_t ppid;
  uint64_t stack;
  size_t stack_len;
  user_regs_struct regs;
  user_fpregs_struct fpregs;
  uint64_t dregs[8];
};

// Reads a process for its dump, from the dump child: its threads and
// memory regions from /proc, and, between AttachThreads and DetachThreads,
// while every thread is stopped, their registers and memory through ptrace.
// Everything comes from its own PagePool and direct system calls.
class LinuxDumper {
 public:
  // Stack copies are cut to this many bytes.
  static constexpr size_t kStackCap = 32768;

  explicit LinuxDumper(pid_t pid);
  LinuxDumper(const LinuxDumper&) = delete;
  LinuxDumper& operator=(const LinuxDumper&) = delete;

  bool Scan();
  bool ReadThreadIds();
  bool ReadMappings();
  // The regions of a maps file read from `fd`; false when none was found.
  bool ReadMappingsFrom(int fd, uint64_t vdso_base);
  // The vDSO's address from the auxiliary vector, 0 when it cannot be read.
  static uint64_t FindVdsoBase(pid_t pid);
  // One maps line into `region`; false when the line has another shape.
  static bool ParseMapsLine(const char* line, unsigned length, uint64_t vdso_base, MappedRegion* region);

  // Stops every thread. A thread that is gone by then is left out.
  bool AttachThreads();
  bool DetachThreads();

  bool ThreadInfoGet(pid_t tid, ThreadInfo* info);
  // The stack from `stack_pointer`'s page to the end of its region, at
  // most kStackCap bytes.
  bool StackRange(uint64_t* stack, size_t* stack_len, uint64_t stack_pointer) const;
  const MappedRegion* MappingContaining(uint64_t address) const;
  // Copies memory of the stopped thread; unreadable words read as zeros.
  void PeekMemory(void* destination, pid_t tid, uint64_t source, size_t length);
  bool ElfFileIdentifierForMapping(unsigned mapping_id, uint8_t identifier[kModuleIdentifierSize]);

  // "/proc/<pid>/<node>" into `path`, which holds at least 255 bytes.
  static void BuildProcPath(char* path, pid_t pid, const char* node);

  pid_t pid() const { return pid_; }
  const PoolVector<pid_t>& threads() const { return threads_; }
  const PoolVector<MappedRegion*>& mappings() const { return mappings_; }
  PagePool* pool() { return &pool_; }

 private:
  void DropThread(unsigned index);

  const pid_t pid_;
  PagePool pool_;
  bool threads_suspended_;
  PoolVector<pid_t> threads_;
  // A signal each thread was about to take when it stopped; given back to
  // it on detach so that it is not lost.
  PoolVector<int> pending_signals_;
  PoolVector<MappedRegion*> mappings_;
};

}  // namespace korvane_shardcatch

#endif
