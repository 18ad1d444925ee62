#ifndef BRELLOW_SHARED_QELPORT_QELPORTC_H
#define BRELLOW_SHARED_QELPORT_QELPORTC_H

// Thin wrappers around the C library for files, file information, clocks and
// tracing from C code.

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t _Port_uint64;

// The file kinds the open functions accept: 2 for the preference text file
// and the failure-report file, 1 for everything else. The kind has no other
// effect.
enum { PORT_FILE_KIND_DEFAULT = 1, PORT_FILE_KIND_TEXT = 2 };

// Stream modes by index, taken modulo 6: "r", "w", "a", "r+", "w+", "a+".
enum {
  PORT_MODE_READ = 0,
  PORT_MODE_WRITE = 1,
  PORT_MODE_APPEND = 2,
  PORT_MODE_READ_UPDATE = 3,
  PORT_MODE_WRITE_UPDATE = 4,
  PORT_MODE_APPEND_UPDATE = 5
};

// open(2) of the path with `flags`. A null path or an unknown kind gives -1
// with errno ENOENT.
int _Port_Open(const char* path, int flags, int fileKind);
// open(2) of a regular file for reading, as _Port_Open opens one, with its
// size at the open in `*size`. A null path or size gives -1 with errno
// ENOENT.
int _Port_OpenForReading(const char* path, _Port_uint64* size);
// fopen(3) with the mode at `modeIndex` mod 6. A null path or an unknown kind
// gives null with errno ENOENT.
FILE* _Port_FOpen(const char* path, int modeIndex, int fileKind);
// stat(2), following links: 0 and every non-null output written, or -1 with
// the failure logged at level 1.
int _Port_GetFileInfo(const char* path, time_t* statusChangeTime, time_t* modificationTime,
                      _Port_uint64* size);
// Milliseconds of the time of day in 32 bits: wraps about every 49.7 days.
uint32_t _Port_GetTickCount(void);
// Milliseconds since the epoch.
int64_t _Port_GetTimeMs64(void);

// QelTrace and TraceWriteWide for C code; level-0 messages are dropped.
void _Port_Trace(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void _Port_TraceWide(int level, const char* file, const char* function, int line,
                     const wchar_t* format, ...);

#ifdef __cplusplus
}
#endif

#endif
