#include "crashdump/exception_handler.h"

#include "Shared/QelBase/QelTrace.h"
#include "crashdump/direct_syscalls.h"
#include "crashdump/guid_creator.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace korvane_shardcatch {

namespace {

// Enough for the dumper's records on the stack; a guard page below it
// turns an overflow into a failed dump rather than corrupted memory.
constexpr size_t kChildStackSize = 64 * 1024;
// The child shares the descriptor table and the file-system context and
// works on its own copy of the memory. It sends no signal when it ends.
constexpr int kCloneFlags = CLONE_FILES | CLONE_FS | CLONE_UNTRACED;
constexpr size_t kDumpPathSize = 4096;
// Fields 50 and 51 of /proc/PID/stat, counted from the one after the name.
constexpr int kEnvStartField = 50 - 3;

// The program's environment strings, from /proc/self/stat.
bool ReadEnvironmentRange(HiddenRange* range) {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  size_t length = 0;
  for (;;) {
    ssize_t got = read(fd, text + length, sizeof(text) - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == sizeof(text) - 1) break;
  }
  close(fd);
  text[length] = '\0';
  // The name in parentheses may itself hold blanks and parentheses.
  char* field = strrchr(text, ')');
  if (field == nullptr) return false;
  ++field;
  for (int index = 0; index < kEnvStartField; ++index) {
    field = strchr(field + 1, ' ');
    if (field == nullptr) return false;
  }
  char* end;
  errno = 0;
  unsigned long long start = strtoull(field, &end, 10);
  if (errno != 0 || end == field || *end != ' ') return false;
  unsigned long long stop = strtoull(end, &field, 10);
  if (errno != 0 || field == end || stop < start) return false;
  range->start = start;
  range->end = stop;
  return true;
}

}  // namespace

ExceptionHandler::ExceptionHandler(const std::string& dump_folder, DumpCallback callback, void* callback_context)
    : callback_(callback), callback_context_(callback_context), dump_folder_(dump_folder) {
  NextDumpPath();
}

bool ExceptionHandler::WriteDumpToDirectory(const std::string& dump_folder, DumpCallback callback,
                                            void* callback_context) {
  ExceptionHandler handler(dump_folder, callback, callback_context);
  return handler.DumpCurrentProcess();
}

void ExceptionHandler::NextDumpPath() {
  GUID guid;
  char id[kGUIDStringLength + 1];
  if (!MakeRandomGuid(&guid) || !GUIDToString(&guid, id, sizeof(id))) return;
  char path[kDumpPathSize];
  snprintf(path, sizeof(path), "%s/%s.dmp", dump_folder_.c_str(), id);
  next_dump_id_ = id;
  next_dump_path_ = path;
}

bool ExceptionHandler::DumpCurrentProcess() {
  if (next_dump_id_.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "No name for the dump: nothing written");
    return false;
  }
  // The child may only read the /proc files of a dumpable process and
  // attach to its threads; the program's own choice comes back after.
  int was_dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  bool result = false;
  HiddenRange hidden;
  CrashCapture capture;
  memset(&capture, 0, sizeof(capture));
  ucontext_t context;
  if (!ReadEnvironmentRange(&hidden)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot locate the environment in /proc/self/stat: no dump");
  } else if (getcontext(&context) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "getcontext failed: %s", strerror(errno));
  } else {
    // Only the record's part of the context: the C library's type is longer.
    memcpy(capture.user_context, &context, CrashCapture::kUserContextSize);
    if (context.uc_mcontext.fpregs != nullptr)
      memcpy(capture.float_state, context.uc_mcontext.fpregs, CrashCapture::kFloatStateSize);
    pid_t tid = gettid();
    if (tid == -1) tid = getpid();
    capture.tid = tid;
    result = GenerateDump(&capture, hidden, was_dumpable);
    NextDumpPath();
    return result;
  }
  if (was_dumpable >= 0) prctl(PR_SET_DUMPABLE, was_dumpable, 0, 0, 0);
  return result;
}

int ExceptionHandler::DumpChildEntry(void* raw_arguments) {
  const DumpChildArguments* arguments = static_cast<const DumpChildArguments*>(raw_arguments);
  // The program's signal handlers are not for this copy of it.
  sys::BlockAllSignals();
  if (arguments->start_pipe >= 0) {
    char go;
    long got;
    do {
      got = sys::Read(arguments->start_pipe, &go, 1);
    } while (got == -EINTR);
  }
  return WriteProcessMinidump(arguments->dump_path, arguments->parent, arguments->capture, CrashCapture::kSize,
                              arguments->hidden)
             ? 0
             : 1;
}

bool ExceptionHandler::GenerateDump(CrashCapture* capture, const HiddenRange& hidden, int was_dumpable) {
  size_t page = static_cast<size_t>(getpagesize());
  size_t mapping_size = kChildStackSize + page;
  void* stack = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    QEL_TRACE(QEL_TRACE_ERROR, "No memory for the dump child's stack: %s", strerror(errno));
    if (was_dumpable >= 0) prctl(PR_SET_DUMPABLE, was_dumpable, 0, 0, 0);
    return false;
  }
  mprotect(stack, page, PROT_NONE);
  char* top = static_cast<char*>(stack) + mapping_size - 16;
  memset(top, 0, 16);

  // The child waits for a byte on this pipe so that it attaches only after
  // it has been named as this process's tracer, which kernels that
  // restrict ptrace to descendants require.
  int start_pipe[2] = {-1, -1};
  if (pipe2(start_pipe, O_CLOEXEC) != 0) start_pipe[0] = start_pipe[1] = -1;
  DumpChildArguments arguments{getpid(), next_dump_path_.c_str(), capture, hidden, start_pipe[0]};

  bool succeeded = false;
  pid_t child = clone(DumpChildEntry, top, kCloneFlags, &arguments);
  if (child == -1) {
    QEL_TRACE(QEL_TRACE_ERROR, "ExceptionHandler::GenerateDump clone failed: %s", strerror(errno));
  } else {
    // Refused where no such restriction is active; harmless then.
    prctl(PR_SET_PTRACER, child, 0, 0, 0);
    if (start_pipe[1] >= 0) {
      char go = 1;
      ssize_t sent;
      do {
        sent = write(start_pipe[1], &go, 1);
      } while (sent < 0 && errno == EINTR);
      // Without the byte the child would wait for ever; closing the end
      // lets its read return.
      if (sent != 1) {
        close(start_pipe[1]);
        start_pipe[1] = -1;
      }
    }
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, __WALL);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1)
      QEL_TRACE(QEL_TRACE_ERROR, "ExceptionHandler::GenerateDump waitpid failed: %s", strerror(errno));
    else
      succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  for (int end : start_pipe)
    if (end >= 0) close(end);
  munmap(stack, mapping_size);
  if (was_dumpable >= 0) prctl(PR_SET_DUMPABLE, was_dumpable, 0, 0, 0);

  if (callback_ != nullptr)
    return callback_(dump_folder_.c_str(), next_dump_id_.c_str(), callback_context_, succeeded);
  return succeeded;
}

}  // namespace korvane_shardcatch
