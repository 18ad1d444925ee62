/*
 * Reads the system monotonic clock in milliseconds and adds the offset that tests have advanced.
 * Both the offset and the driven flag are atomics, so any thread may read them while a test moves
 * them.
 */
#include "Shared/QelThread/QelMonotonicClock.h"

#include <atomic>

#include "Shared/QelBase/QelTrace.h"

namespace {

std::atomic<int64_t> advancedMs{0};
std::atomic<bool> driven{false};

int64_t SystemNowMs() {
  timespec now{};
  int nResult = clock_gettime(QelMonotonicClock::kClockId, &now);
  QEL_ASSERT(nResult == 0);
  // Truncates to milliseconds: 12 s and 345,678,901 ns give 12,345.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int64_t QelMonotonicClock::NowMs() { return SystemNowMs() + advancedMs.load(); }

timespec QelMonotonicClock::ToTimeSpec(int64_t ms) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(ms / 1000);
  result.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return result;
}

timespec QelMonotonicClock::WholeSecondsFromNow(int seconds) {
  timespec result{};
  // The sub-second part is dropped: at 7,900 ms, one second gives a deadline of 8 s, only 0.1 s
  // away.
  result.tv_sec = static_cast<time_t>(NowMs() / 1000 + seconds);
  return result;
}

void QelMonotonicClock::DriveForTests() { driven = true; }

void QelMonotonicClock::AdvanceForTests(int64_t ms) {
  driven = true;
  advancedMs += ms;
}

bool QelMonotonicClock::IsDriven() { return driven.load(); }

int64_t QelMonotonicClock::AdvancedMs() { return advancedMs.load(); }
