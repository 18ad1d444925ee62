/*
 * Implements the runtime's shared services: the version check of generated files, log records, the
 * log silencer count, a POSIX mutex wrapper and the shutdown list. A record collects text through
 * LogMessage's stream operators. It is delivered when assigned to a LogFinisher, which calls
 * Finish. Finish reads the silencer count under a mutex created once on first use, then passes the
 * unit name from LogUnitName to the installed handler, and aborts after a FATAL record. The
 * silencer mutex registers its own deletion with OnShutdown, so ShutdownWyreformLibrary frees it
 * along with the list.
 */
#include "korvane/wyreform/stubs/common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "korvane/wyreform/stubs/once.h"

namespace korvane {
namespace wyreform {

namespace internal {

// Two independent checks: first that this library is new enough for the headers, then that the
// headers are new enough for this library. Each failure is FATAL, so the second is never reached
// once the first fails. Example: header_version 2002005 against a minimum of 2003000 fails the
// second check and reports "2.2.5".
void VerifyVersion(int header_version, int min_library_version, const char* filename) {
  if (WYREFORM_VERSION < min_library_version) {
    LogFinisher() = LogMessage(LOGLEVEL_FATAL, "korvane/wyreform/stubs/common", __LINE__)
                    << "This program requires version " << VersionString(min_library_version)
                    << " of the Wyreform runtime library, but the installed version is "
                    << VersionString(WYREFORM_VERSION)
                    << ".  Please update your library.  If you compiled the program yourself, "
                       "make sure that your headers are from the same version of Wyreform as "
                       "your link-time library.  (Version verification failed in \""
                    << filename << "\".)";
  }
  if (header_version < WYREFORM_MIN_HEADER_VERSION_FOR_GENERATOR) {
    LogFinisher() = LogMessage(LOGLEVEL_FATAL, "korvane/wyreform/stubs/common", __LINE__)
                    << "This program was compiled against version "
                    << VersionString(header_version)
                    << " of the Wyreform runtime library, which is not compatible with the "
                       "installed version ("
                    << VersionString(WYREFORM_VERSION)
                    << ").  Contact the program author for an update.  If you compiled the "
                       "program yourself, make sure that your headers are from the same version "
                       "of Wyreform as your link-time library.  (Version verification failed in "
                       "\""
                    << filename << "\".)";
  }
}

// Splits the packed number by decimal digit groups, e.g. 2003000 gives major 2, minor 2003 % 1000
// = 3, micro 0, so "2.3.0".
string VersionString(int version) {
  int major = version / 1000000;
  int minor = (version / 1000) % 1000;
  int micro = version % 1000;
  char buffer[128];
  snprintf(buffer, sizeof(buffer), "%d.%d.%d", major, minor, micro);
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

// ---------------------------------------------------------------------------
// Log records.

void DefaultLogHandler(LogLevel level, const char* filename, int line, const string& message) {
  // Indexed directly by the LogLevel value, so the order must match the enum's 0 to 3.
  static const char* const level_names[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  fprintf(stderr, "libwyreform %s %s:%d] %s\n", level_names[level], filename, line,
          message.c_str());
  fflush(stderr);
}

void NullLogHandler(LogLevel, const char*, int, const string&) {}

// Example: "/src/korvane/wyreform/io/coded_stream.cc" becomes "korvane/wyreform/io/coded_stream".
string LogUnitName(const char* path) {
  static const char kRoot[] = "korvane/wyreform/";
  const char* start = strstr(path, kRoot);
  if (start == NULL) return path;
  string unit(start);
  // The unit always begins with kRoot, which holds a slash, so slash is never npos here; a dot
  // counts only after the last slash, so "a.b/c" keeps its dot.
  string::size_type slash = unit.rfind('/');
  string::size_type dot = unit.rfind('.');
  if (dot != string::npos && dot > slash) unit.erase(dot);
  return unit;
}

namespace {

// Never NULL: SetLogHandler replaces NULL with NullLogHandler, and Finish calls this without a
// check.
LogHandler* log_handler_ = &DefaultLogHandler;
// Number of live LogSilencer objects; records below FATAL are dropped while it is above zero.
int log_silencer_count_ = 0;
Mutex* log_silencer_count_mutex_ = NULL;
WYREFORM_DECLARE_ONCE(log_silencer_count_init_);

// After ShutdownWyreformLibrary the mutex is gone and the count is read
// without it: no other thread may use the runtime by then.
void DeleteLogSilencerCount() {
  delete log_silencer_count_mutex_;
  log_silencer_count_mutex_ = NULL;
}

void InitLogSilencerCount() {
  log_silencer_count_mutex_ = new Mutex;
  OnShutdown(&DeleteLogSilencerCount);
}

void InitLogSilencerCountOnce() { OnceInit(&log_silencer_count_init_, &InitLogSilencerCount); }

}  // namespace

LogMessage::LogMessage(LogLevel level, const char* filename, int line)
    : level_(level), filename_(filename), line_(line) {}

LogMessage::~LogMessage() {}

LogMessage& LogMessage::operator<<(const string& value) {
  message_ += value;
  return *this;
}

LogMessage& LogMessage::operator<<(const char* value) {
  message_ += value;
  return *this;
}

// Numbers go through a 128-byte buffer; longer output is cut.
#define WYREFORM_LOG_NUMBER(TYPE, FORMAT)                 \
  LogMessage& LogMessage::operator<<(TYPE value) {        \
    char buffer[128];                                     \
    snprintf(buffer, sizeof(buffer), FORMAT, value);      \
    buffer[sizeof(buffer) - 1] = '\0';                    \
    message_ += buffer;                                   \
    return *this;                                         \
  }

WYREFORM_LOG_NUMBER(char, "%c")
WYREFORM_LOG_NUMBER(int, "%d")
WYREFORM_LOG_NUMBER(unsigned int, "%u")
WYREFORM_LOG_NUMBER(long, "%ld")
WYREFORM_LOG_NUMBER(unsigned long, "%lu")
WYREFORM_LOG_NUMBER(long long, "%lld")
WYREFORM_LOG_NUMBER(unsigned long long, "%llu")
WYREFORM_LOG_NUMBER(double, "%g")

#undef WYREFORM_LOG_NUMBER

void LogMessage::Finish() {
  bool suppress = false;
  // FATAL records skip the silencer entirely, so they are always delivered and never create or
  // lock the mutex.
  if (level_ != LOGLEVEL_FATAL) {
    InitLogSilencerCountOnce();
    MutexLockMaybe lock(log_silencer_count_mutex_);
    suppress = log_silencer_count_ > 0;
  }
  if (!suppress) {
    const string unit = LogUnitName(filename_);
    log_handler_(level_, unit.c_str(), line_, message_);
  }
  // Aborts even if the handler returns normally.
  if (level_ == LOGLEVEL_FATAL) abort();
}

// WYREFORM_LOG builds a temporary, which the rvalue overload forwards here; delivery happens at
// the end of the full statement's expression.
void LogFinisher::operator=(LogMessage& other) { other.Finish(); }

}  // namespace internal

LogHandler* SetLogHandler(LogHandler* new_func) {
  LogHandler* old = internal::log_handler_;
  // Reporting the null handler as NULL lets a caller pass the returned value back to restore the
  // previous state: SetLogHandler(NULL) then SetLogHandler(old) returns NULL.
  if (old == &internal::NullLogHandler) old = NULL;
  internal::log_handler_ = new_func == NULL ? &internal::NullLogHandler : new_func;
  return old;
}

LogSilencer::LogSilencer() {
  internal::InitLogSilencerCountOnce();
  MutexLockMaybe lock(internal::log_silencer_count_mutex_);
  ++internal::log_silencer_count_;
}

LogSilencer::~LogSilencer() {
  // After shutdown the once flag is spent and the mutex is NULL, so MutexLockMaybe changes the
  // count without locking.
  internal::InitLogSilencerCountOnce();
  MutexLockMaybe lock(internal::log_silencer_count_mutex_);
  --internal::log_silencer_count_;
}

// ---------------------------------------------------------------------------
// Callbacks.

Closure::~Closure() {}

namespace internal {
FunctionClosure0::~FunctionClosure0() {}
}  // namespace internal

void DoNothing() {}

// ---------------------------------------------------------------------------
// Mutex.

namespace internal {

// Default attributes give the non-recursive mutex the header describes.
Mutex::Mutex() : mutex_(new pthread_mutex_t) { pthread_mutex_init(mutex_, NULL); }

Mutex::~Mutex() {
  pthread_mutex_destroy(mutex_);
  delete mutex_;
}

void Mutex::Lock() {
  int result = pthread_mutex_lock(mutex_);
  if (result != 0) {
    // Safe to log here: a FATAL record never touches the silencer mutex, so a failing mutex cannot
    // recurse into itself.
    WYREFORM_LOG(FATAL) << "pthread_mutex_lock: " << strerror(result);
  }
}

void Mutex::Unlock() {
  int result = pthread_mutex_unlock(mutex_);
  if (result != 0) {
    WYREFORM_LOG(FATAL) << "pthread_mutex_unlock: " << strerror(result);
  }
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Shutdown.

namespace {

// Heap-allocated on first use and set back to NULL by ShutdownWyreformLibrary.
std::vector<void (*)()>* shutdown_functions = NULL;
Mutex* shutdown_functions_mutex = NULL;
WYREFORM_DECLARE_ONCE(shutdown_functions_init);

void InitShutdownFunctions() {
  shutdown_functions = new std::vector<void (*)()>;
  shutdown_functions_mutex = new Mutex;
}

}  // namespace

void OnShutdown(void (*func)()) {
  OnceInit(&shutdown_functions_init, &InitShutdownFunctions);
  // Registered after ShutdownWyreformLibrary (a global first made then):
  // start a new list rather than touch the freed one.
  if (shutdown_functions == NULL) InitShutdownFunctions();
  // The mutex must exist here, since one of the two steps above has just created it.
  MutexLock lock(shutdown_functions_mutex);
  shutdown_functions->push_back(func);
}

void ShutdownWyreformLibrary() {
  OnceInit(&shutdown_functions_init, &InitShutdownFunctions);
  // A second call finds no list.
  if (shutdown_functions == NULL) return;
  // size() is read on every pass, so a function that calls OnShutdown during the run appends to
  // this list and is run too.
  for (size_t i = 0; i < shutdown_functions->size(); i++) {
    (*shutdown_functions)[i]();
  }
  // Freed only after every function has run, including DeleteLogSilencerCount.
  delete shutdown_functions;
  shutdown_functions = NULL;
  delete shutdown_functions_mutex;
  shutdown_functions_mutex = NULL;
}

}  // namespace wyreform
}  // namespace korvane
