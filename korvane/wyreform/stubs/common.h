// Common services of the Wyreform runtime: fixed-width integer names, the
// runtime's own log records and checks, a small mutex, the shutdown list, the
// version check of generated files and an abstract callback.
#ifndef KORVANE_WYREFORM_STUBS_COMMON_H
#define KORVANE_WYREFORM_STUBS_COMMON_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>

// The runtime's version as major * 1000000 + minor * 1000 + micro.
#define WYREFORM_VERSION 2003000
// The oldest header version (of generated code) this library accepts.
#define WYREFORM_MIN_HEADER_VERSION_FOR_GENERATOR 2003000
// The oldest library version the current headers accept.
#define WYREFORM_MIN_LIBRARY_VERSION 2003000

namespace korvane {
namespace wyreform {

using std::string;

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;

static const int32 kint32max = 0x7FFFFFFF;
static const int32 kint32min = -kint32max - 1;
static const int64 kint64max = INT64_C(0x7FFFFFFFFFFFFFFF);
static const int64 kint64min = -kint64max - 1;
static const uint32 kuint32max = 0xFFFFFFFFu;
static const uint64 kuint64max = UINT64_C(0xFFFFFFFFFFFFFFFF);

// For the few-instruction fast paths of reading and allocating: the
// generated parsers are large functions, in which the compiler would
// otherwise stop inlining and call each of them. Sanitizer and fuzz builds
// check rather than measure, and there the forced copies, each instrumented,
// made the largest generated parser take half as long again to compile.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WYREFORM_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WYREFORM_SANITIZED_BUILD 1
#endif
#endif
#ifdef WYREFORM_SANITIZED_BUILD
#define WYREFORM_ALWAYS_INLINE inline
#else
#define WYREFORM_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

#define WYREFORM_ARRAYSIZE(a) \
  ((sizeof(a) / sizeof(*(a))) / static_cast<size_t>(!(sizeof(a) % sizeof(*(a)))))

namespace internal {

// Upcasts and other conversions the compiler checks.
template <typename To, typename From>
inline To implicit_cast(From const& f) {
  return f;
}

// Downcast from a base to a derived class. The runtime uses it where the
// type is known by construction; a wrong type is a programming error.
template <typename To, typename From>
inline To down_cast(From* f) {
  return static_cast<To>(f);
}

// Every generated file calls this once when it registers. A mismatch ends the
// process with a FATAL record.
void VerifyVersion(int header_version, int min_library_version, const char* filename);

// "major.minor.micro" of a version number.
string VersionString(int version);

}  // namespace internal

#define WYREFORM_VERIFY_VERSION                                                             \
  ::korvane::wyreform::internal::VerifyVersion(WYREFORM_VERSION, WYREFORM_MIN_LIBRARY_VERSION, \
                                               __FILE__)

// ---------------------------------------------------------------------------
// Log records.

enum LogLevel {
  LOGLEVEL_INFO = 0,
  LOGLEVEL_WARNING = 1,
  LOGLEVEL_ERROR = 2,
  LOGLEVEL_FATAL = 3,
};

namespace internal {

class LogFinisher;

// One record: built on the stack of the code that raises it and finished in
// the same statement by assigning it to a LogFinisher.
class LogMessage {
 public:
  LogMessage(LogLevel level, const char* filename, int line);
  ~LogMessage();

  LogMessage& operator<<(const string& value);
  LogMessage& operator<<(const char* value);
  LogMessage& operator<<(char value);
  LogMessage& operator<<(int value);
  LogMessage& operator<<(unsigned int value);
  LogMessage& operator<<(long value);
  LogMessage& operator<<(unsigned long value);
  LogMessage& operator<<(long long value);
  LogMessage& operator<<(unsigned long long value);
  LogMessage& operator<<(double value);

 private:
  friend class LogFinisher;
  // Hands the record to the current handler; aborts after a FATAL one.
  void Finish();

  LogLevel level_;
  const char* filename_;
  int line_;
  string message_;
};

// Assigning a record to a finisher delivers it.
class LogFinisher {
 public:
  void operator=(LogMessage& other);
  void operator=(LogMessage&& other) { operator=(other); }
};

// The handler installed before anything else is set: writes
// "libwyreform <LEVEL> <unit>:<line>] <text>" to standard error.
void DefaultLogHandler(LogLevel level, const char* filename, int line, const string& message);
void NullLogHandler(LogLevel level, const char* filename, int line, const string& message);

// The source unit a record names: the part of `path` from "korvane/wyreform/"
// on, without its extension; any other path is returned whole.
string LogUnitName(const char* path);

}  // namespace internal

// The records name the runtime unit that raised them, derived from __FILE__.
#define WYREFORM_LOG(LEVEL)                                                   \
  ::korvane::wyreform::internal::LogFinisher() =                              \
      ::korvane::wyreform::internal::LogMessage(::korvane::wyreform::LOGLEVEL_##LEVEL, \
                                                __FILE__, __LINE__)
#define WYREFORM_LOG_IF(LEVEL, CONDITION) !(CONDITION) ? (void)0 : WYREFORM_LOG(LEVEL)

// Every check is active: a failed one is a FATAL record, then abort().
#define WYREFORM_CHECK(EXPRESSION) \
  WYREFORM_LOG_IF(FATAL, !(EXPRESSION)) << "CHECK failed: " #EXPRESSION ": "
// Comparison checks print their operands in parentheses; integers of mixed
// signedness compare by value.
#define WYREFORM_CHECK_OP(TEST, OP, A, B)                                      \
  WYREFORM_LOG_IF(FATAL, !::korvane::wyreform::internal::TEST((A), (B)))       \
      << "CHECK failed: (" #A ") " #OP " (" #B "): "
#define WYREFORM_CHECK_EQ(A, B) WYREFORM_CHECK_OP(CheckEq, ==, A, B)
#define WYREFORM_CHECK_NE(A, B) WYREFORM_CHECK_OP(CheckNe, !=, A, B)
#define WYREFORM_CHECK_LT(A, B) WYREFORM_CHECK_OP(CheckLt, <, A, B)
#define WYREFORM_CHECK_LE(A, B) WYREFORM_CHECK_OP(CheckLe, <=, A, B)
#define WYREFORM_CHECK_GT(A, B) WYREFORM_CHECK_OP(CheckGt, >, A, B)
#define WYREFORM_CHECK_GE(A, B) WYREFORM_CHECK_OP(CheckGe, >=, A, B)

namespace internal {

template <typename A, typename B>
constexpr bool MixedSigns() {
  return std::is_integral<A>::value && std::is_integral<B>::value &&
         std::is_signed<A>::value != std::is_signed<B>::value;
}

template <typename T>
constexpr bool IsNegative(const T& v) {
  if constexpr (std::is_signed<T>::value) {
    return v < 0;
  } else {
    return false;
  }
}

template <typename A, typename B>
inline bool CheckEq(const A& a, const B& b) {
  if constexpr (MixedSigns<A, B>()) {
    if (IsNegative(a) || IsNegative(b)) return false;
    return static_cast<unsigned long long>(a) == static_cast<unsigned long long>(b);
  } else {
    return a == b;
  }
}
template <typename A, typename B>
inline bool CheckLt(const A& a, const B& b) {
  if constexpr (MixedSigns<A, B>()) {
    if (IsNegative(a)) return true;
    if (IsNegative(b)) return false;
    return static_cast<unsigned long long>(a) < static_cast<unsigned long long>(b);
  } else {
    return a < b;
  }
}
template <typename A, typename B>
inline bool CheckNe(const A& a, const B& b) { return !CheckEq(a, b); }
template <typename A, typename B>
inline bool CheckLe(const A& a, const B& b) { return !CheckLt(b, a); }
template <typename A, typename B>
inline bool CheckGt(const A& a, const B& b) { return CheckLt(b, a); }
template <typename A, typename B>
inline bool CheckGe(const A& a, const B& b) { return !CheckLt(a, b); }

}  // namespace internal

// A plain function receiving every record that is not silenced.
typedef void LogHandler(LogLevel level, const char* filename, int line, const string& message);

// Installs `new_func` (NULL installs the null handler) and returns the
// previous handler, or NULL when the previous one was the null handler.
// Call it before other threads log.
LogHandler* SetLogHandler(LogHandler* new_func);

// While at least one exists, records below FATAL are dropped.
class LogSilencer {
 public:
  LogSilencer();
  ~LogSilencer();
  LogSilencer(const LogSilencer&) = delete;
  LogSilencer& operator=(const LogSilencer&) = delete;
};

// ---------------------------------------------------------------------------
// Callbacks.

// Abstract callback without arguments or result.
class Closure {
 public:
  Closure() {}
  virtual ~Closure();
  virtual void Run() = 0;

  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;
};

namespace internal {

class FunctionClosure0 : public Closure {
 public:
  typedef void (*FunctionType)();

  FunctionClosure0(FunctionType function, bool self_deleting)
      : function_(function), self_deleting_(self_deleting) {}
  ~FunctionClosure0() override;

  void Run() override {
    bool needs_delete = self_deleting_;
    function_();
    if (needs_delete) delete this;
  }

 private:
  FunctionType function_;
  bool self_deleting_;
};

}  // namespace internal

// A closure that deletes itself after running once.
inline Closure* NewCallback(void (*function)()) {
  return new internal::FunctionClosure0(function, true);
}
// A closure that may run any number of times; the caller deletes it.
inline Closure* NewPermanentCallback(void (*function)()) {
  return new internal::FunctionClosure0(function, false);
}

// Does nothing; a placeholder callback.
void DoNothing();

// ---------------------------------------------------------------------------
// Mutex.

namespace internal {

// A non-recursive mutex over a heap-allocated POSIX mutex.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();
  // Documents that the caller holds the lock; checks nothing.
  void AssertHeld() {}

 private:
  pthread_mutex_t* mutex_;
};

// Locks in its constructor, unlocks in its destructor.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// A lock taken only when the mutex is not NULL.
class MutexLockMaybe {
 public:
  explicit MutexLockMaybe(Mutex* mu) : mu_(mu) {
    if (mu_ != NULL) mu_->Lock();
  }
  ~MutexLockMaybe() {
    if (mu_ != NULL) mu_->Unlock();
  }
  MutexLockMaybe(const MutexLockMaybe&) = delete;
  MutexLockMaybe& operator=(const MutexLockMaybe&) = delete;

 private:
  Mutex* const mu_;
};

typedef MutexLock ReaderMutexLock;
typedef MutexLock WriterMutexLock;

}  // namespace internal

using internal::Mutex;
using internal::MutexLock;
using internal::MutexLockMaybe;
using internal::ReaderMutexLock;
using internal::WriterMutexLock;

// ---------------------------------------------------------------------------
// UTF-8.

namespace internal {

// Whether the bytes are well-formed UTF-8. Answers true for everything
// until the runtime's static initialisation has run.
bool IsStructurallyValidUTF8(const char* buf, int len);

}  // namespace internal

// ---------------------------------------------------------------------------
// Shutdown.

// Registers a clean-up function for ShutdownWyreformLibrary. The list and its
// mutex are created on first use.
void OnShutdown(void (*func)());

// Runs every registered function, first registered first, then frees the
// list. A second call does nothing. No other thread may use the runtime.
void ShutdownWyreformLibrary();

}  // namespace wyreform
}  // namespace korvane

#endif
