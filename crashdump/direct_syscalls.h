#ifndef BRELLOW_CRASHDUMP_DIRECT_SYSCALLS_H
#define BRELLOW_CRASHDUMP_DIRECT_SYSCALLS_H

// System calls made straight through the syscall instruction, for the dump
// child. That child runs on a copy of the program taken while other threads
// may hold the C library's locks, so it must not go through wrappers that
// could take one; these also leave errno alone. Each returns the kernel's
// raw result: a value from -4095 to -1 is the negated error number.

#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>

namespace korvane_shardcatch {
namespace sys {

inline long Call(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0) {
  long result;
  register long r10 __asm__("r10") = a4;
  register long r8 __asm__("r8") = a5;
  register long r9 __asm__("r9") = a6;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "0"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return result;
}

inline bool Failed(long result) { return result < 0 && result >= -4095; }

inline long Open(const char* path, int flags, int mode = 0) {
  return Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags, mode);
}
inline long Read(int fd, void* buffer, size_t count) {
  return Call(SYS_read, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
}
inline long Write(int fd, const void* buffer, size_t count) {
  return Call(SYS_write, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
}
inline long PWrite(int fd, const void* buffer, size_t count, uint64_t offset) {
  return Call(SYS_pwrite64, fd, reinterpret_cast<long>(buffer), static_cast<long>(count),
              static_cast<long>(offset));
}
inline long Close(int fd) { return Call(SYS_close, fd); }
inline long FTruncate(int fd, uint64_t length) { return Call(SYS_ftruncate, fd, static_cast<long>(length)); }
inline long FStat(int fd, struct stat* info) { return Call(SYS_fstat, fd, reinterpret_cast<long>(info)); }
inline long GetDents(int fd, void* buffer, unsigned count) {
  return Call(SYS_getdents, fd, reinterpret_cast<long>(buffer), count);
}
inline void* MMap(void* address, size_t length, int protection, int flags, int fd, long offset) {
  return reinterpret_cast<void*>(Call(SYS_mmap, reinterpret_cast<long>(address), static_cast<long>(length),
                                      protection, flags, fd, offset));
}
inline bool MapFailed(void* result) { return Failed(reinterpret_cast<long>(result)); }
inline long MUnmap(void* address, size_t length) {
  return Call(SYS_munmap, reinterpret_cast<long>(address), static_cast<long>(length));
}
// For the PEEK requests the kernel stores the word at `data`.
inline long PTrace(long request, pid_t pid, uint64_t address, void* data) {
  return Call(SYS_ptrace, request, pid, static_cast<long>(address), reinterpret_cast<long>(data));
}
inline long ProcessVmReadv(pid_t pid, const struct iovec* local, unsigned long local_count,
                           const struct iovec* remote, unsigned long remote_count) {
  return Call(SYS_process_vm_readv, pid, reinterpret_cast<long>(local), static_cast<long>(local_count),
              reinterpret_cast<long>(remote), static_cast<long>(remote_count), 0);
}
inline long Wait4(pid_t pid, int* status, int options) {
  return Call(SYS_wait4, pid, reinterpret_cast<long>(status), options, 0);
}
inline long Uname(struct utsname* name) { return Call(SYS_uname, reinterpret_cast<long>(name)); }
inline long Time() { return Call(SYS_time, 0); }
// Blocks every signal that can be blocked on the calling thread.
inline long BlockAllSignals() {
  uint64_t all = ~0ull;
  return Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof(all));
}
[[noreturn]] inline void ExitGroup(int status) {
  for (;;) Call(SYS_exit_group, status);
}

}  // namespace sys
}  // namespace korvane_shardcatch

#endif
