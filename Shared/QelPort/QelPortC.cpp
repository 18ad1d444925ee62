#include "Shared/QelPort/QelPortC.h"

#include "Shared/QelBase/QelTrace.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char* const kStreamModes[6] = {"r", "w", "a", "r+", "w+", "a+"};

bool IsKnownFileKind(int fileKind) {
  return fileKind == PORT_FILE_KIND_DEFAULT || fileKind == PORT_FILE_KIND_TEXT;
}

// Opens `path` for reading only when it is a regular file, and without
// waiting: opening a FIFO for reading blocks until a writer comes, and a
// device may never deliver, which would hold the reading thread, and its
// shutdown, for good. `size`, when not null, receives the file's size at
// the open.
int OpenRegularFileForReading(const char* path, int flags, _Port_uint64* size) {
  int fd = open(path, flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    _Port_Trace(QEL_TRACE_WARNING, __FILE__, __PRETTY_FUNCTION__, __LINE__, "Refused to read %s: not a regular file",
                path);
    errno = error;
    return -1;
  }
  if (size) *size = info.st_size > 0 ? static_cast<_Port_uint64>(info.st_size) : 0;
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int64_t NowMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

extern "C" {

int _Port_Open(const char* path, int flags, int fileKind) {
  if (!path || !IsKnownFileKind(fileKind)) {
    errno = ENOENT;
    return -1;
  }
  if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0) return OpenRegularFileForReading(path, flags, nullptr);
  // The mode only matters if a caller ever passes O_CREAT; a file made
  // then belongs to the user alone rather than getting a random mode.
  return open(path, flags, 0600);
}

int _Port_OpenForReading(const char* path, _Port_uint64* size) {
  if (!path || !size) {
    errno = ENOENT;
    return -1;
  }
  return OpenRegularFileForReading(path, O_RDONLY, size);
}

FILE* _Port_FOpen(const char* path, int modeIndex, int fileKind) {
  if (!path || !IsKnownFileKind(fileKind)) {
    errno = ENOENT;
    return nullptr;
  }
  int index = ((modeIndex % 6) + 6) % 6;
  if (index != PORT_MODE_READ) return fopen(path, kStreamModes[index]);
  int fd = OpenRegularFileForReading(path, O_RDONLY, nullptr);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, kStreamModes[index]);
  if (file == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

int _Port_GetFileInfo(const char* path, time_t* statusChangeTime, time_t* modificationTime,
                      _Port_uint64* size) {
  struct stat info;
  if (!path || stat(path, &info) != 0) {
    int error = path ? errno : ENOENT;
    _Port_Trace(QEL_TRACE_INFO, __FILE__, __PRETTY_FUNCTION__, __LINE__, "errno %i calling stat %s", error,
                path ? path : "");
    return -1;
  }
  if (statusChangeTime) *statusChangeTime = info.st_ctime;
  if (modificationTime) *modificationTime = info.st_mtime;
  if (size) *size = static_cast<_Port_uint64>(info.st_size);
  return 0;
}

uint32_t _Port_GetTickCount(void) { return static_cast<uint32_t>(NowMs()); }

int64_t _Port_GetTimeMs64(void) { return NowMs(); }

void _Port_Trace(int level, const char* file, const char* function, int line, const char* format, ...) {
  if (level == QEL_TRACE_DEBUG) return;
  va_list args;
  va_start(args, format);
  TraceWrite(level, file, function, line, format, args);
  va_end(args);
}

void _Port_TraceWide(int level, const char* file, const char* function, int line,
                     const wchar_t* format, ...) {
  if (level == QEL_TRACE_DEBUG) return;
  va_list args;
  va_start(args, format);
  TraceWriteWideV(level, file, function, line, format, args);
  va_end(args);
}

}  // extern "C"
