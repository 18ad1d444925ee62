#ifndef BRELLOW_SHARED_QELTHREAD_QELMONOTONICCLOCK_H
#define BRELLOW_SHARED_QELTHREAD_QELMONOTONICCLOCK_H

#include <cstdint>
#include <ctime>

// The clock of every deadline in the thread layer. It is monotonic so that
// setting the wall clock back neither stalls a timer nor stretches a wait.
class QelMonotonicClock {
 public:
  static constexpr clockid_t kClockId = CLOCK_MONOTONIC;

  // Milliseconds on the monotonic clock (an arbitrary origin).
  static int64_t NowMs();
  // The absolute time `ms` as a timespec for pthread_cond_timedwait.
  static timespec ToTimeSpec(int64_t ms);
  // The current time truncated to its whole second, plus `seconds`.
  static timespec WholeSecondsFromNow(int seconds);
};

#endif
