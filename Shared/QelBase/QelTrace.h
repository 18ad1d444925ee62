#ifndef BRELLOW_SHARED_QELBASE_QELTRACE_H
#define BRELLOW_SHARED_QELBASE_QELTRACE_H

#include <cstdarg>
#include <string>

// Trace levels; any other value is not a level and is dropped.
enum QelTraceLevel {
  QEL_TRACE_DEBUG = 0,
  QEL_TRACE_INFO = 1,
  QEL_TRACE_WARNING = 2,
  QEL_TRACE_ERROR = 3
};

// The one logging call of the system. Callers pass their source path, their
// full function signature and line, and a printf format. The text is UTF-8
// whatever the process's locale and is logged as TraceLineText writes it.
void QelTrace(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Backend of QelTrace: formats into a 4096-byte buffer and hands the text to
// the logging library's root logger with its location.
void TraceWrite(int level, const char* file, const char* function, int line, const char* format,
                va_list args) __attribute__((format(printf, 5, 0)));

// Narrows a wide format (low seven bits of each character, control
// characters as blanks, at most 1024 characters) and traces it.
void TraceWriteWide(int level, const char* file, const char* function, int line,
                    const wchar_t* format, ...);

// TraceWriteWide with its arguments already collected.
void TraceWriteWideV(int level, const char* file, const char* function, int line,
                     const wchar_t* format, va_list args);

// `text` as a record of the log holds it: one line of UTF-8. A byte of no
// UTF-8 sequence (a file name may hold one) and each byte of a control
// character (C0 but TAB, DEL, C1, U+2028, U+2029 and the bidirectional
// controls: a name, a home folder or a title the service sends may hold
// one) is written as "\xHH", the way the scan shows such names. The whole
// formatted text is escaped, the format's own line breaks too (TraceWrite
// takes one that closes the format for the record's end): one record is
// one line, whatever text or format it was made of.
std::string TraceLineText(const std::string& text);

// Sets the root logger's level for 0..3; other values change nothing.
void TraceSetLevel(int level);

#define QEL_TRACE(level, ...) QelTrace((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)

// A failed assertion is logged and execution continues; the code after it
// handles the case.
#define QEL_ASSERT(expr)                                                              \
  do {                                                                                \
    if (!(expr)) QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", #expr);         \
  } while (0)

#endif
