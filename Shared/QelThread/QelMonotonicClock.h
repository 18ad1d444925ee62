#ifndef BRELLOW_SHARED_QELTHREAD_QELMONOTONICCLOCK_H
#define BRELLOW_SHARED_QELTHREAD_QELMONOTONICCLOCK_H

#include <cstdint>
#include <ctime>

// The clock of every deadline in the thread layer. It is monotonic so that
// setting the wall clock back neither stalls a timer nor stretches a wait.
//
// Tests drive it instead of waiting: AdvanceForTests() moves it forward, and
// once it is driven every timed wait on it (QelConditionVariable::WaitUntil)
// wakes at least every kDrivenSliceMs to read it again, so a thread already
// waiting sees the new time and a five-minute time-out passes at once.
class QelMonotonicClock {
 public:
  static constexpr clockid_t kClockId = CLOCK_MONOTONIC;
  static constexpr int64_t kDrivenSliceMs = 5;

  // Milliseconds on the monotonic clock (an arbitrary origin).
  static int64_t NowMs();
  // The absolute time `ms` as a timespec.
  static timespec ToTimeSpec(int64_t ms);
  // The current time truncated to its whole second, plus `seconds`.
  static timespec WholeSecondsFromNow(int seconds);

  // Makes waits read the clock in slices from now on: call it before the
  // threads under test start waiting.
  static void DriveForTests();
  // Moves the clock forward by `ms` (and drives it).
  static void AdvanceForTests(int64_t ms);
  static bool IsDriven();
  // How far tests have moved the clock ahead of the system's.
  static int64_t AdvancedMs();
};

#endif
