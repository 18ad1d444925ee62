#ifndef BRELLOW_CRASHDUMP_CRASH_CAPTURE_H
#define BRELLOW_CRASHDUMP_CRASH_CAPTURE_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ucontext.h>

namespace korvane_shardcatch {

// The state a dump works from: the requesting thread's registers and
// floating-point state, taken on that thread before the dump child starts.
// A fixed record: the user context holds only the part of the C library's
// ucontext_t up to the end of its floating-point save area, since that
// type has grown since (shadow-stack words follow) and its size is not the
// record's.
struct CrashCapture {
  static constexpr size_t kSize = 1584;
  static constexpr size_t kUserContextSize = 936;
  static constexpr size_t kFloatStateSize = 512;

  uint8_t siginfo[128];
  int32_t tid;
  int32_t padding;
  uint8_t user_context[kUserContextSize];
  uint8_t float_state[kFloatStateSize];

  // General register `index` (REG_RAX, REG_RIP, ...) of the user context.
  uint64_t Register(int index) const {
    uint64_t value;
    memcpy(&value, user_context + kGeneralRegistersOffset + index * sizeof(greg_t), sizeof(value));
    return value;
  }

  static constexpr size_t kGeneralRegistersOffset = offsetof(ucontext_t, uc_mcontext.gregs);
};

static_assert(sizeof(CrashCapture) == CrashCapture::kSize, "capture record");
static_assert(offsetof(CrashCapture, siginfo) == 0, "capture record");
static_assert(offsetof(CrashCapture, tid) == 128, "capture record");
static_assert(offsetof(CrashCapture, padding) == 132, "capture record");
static_assert(offsetof(CrashCapture, user_context) == 136, "capture record");
static_assert(offsetof(CrashCapture, float_state) == 1072, "capture record");
static_assert(sizeof(siginfo_t) == 128, "capture record: signal information");
static_assert(offsetof(ucontext_t, uc_mcontext) == 40, "capture record: general registers");
static_assert(offsetof(ucontext_t, uc_mcontext.gregs) == 40, "capture record: general registers");
static_assert(offsetof(ucontext_t, __fpregs_mem) + sizeof(struct _libc_fpstate) == CrashCapture::kUserContextSize,
              "capture record: the user context ends with its floating-point save area");
static_assert(sizeof(struct _libc_fpstate) == CrashCapture::kFloatStateSize, "capture record: FXSAVE area");

}  // namespace korvane_shardcatch

#endif
