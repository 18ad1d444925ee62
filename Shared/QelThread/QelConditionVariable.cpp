/*
 * Wraps a pthread condition variable bound to the monotonic clock, so deadlines come from
 * QelMonotonicClock. When that clock is driven, timed waits are cut into slices and the time-out
 * is judged on the driven clock.
 */
#include "Shared/QelThread/QelConditionVariable.h"

#include <algorithm>
#include <cerrno>

#include "Shared/QelThread/QelMonotonicClock.h"

QelConditionVariable::QelConditionVariable() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, QelMonotonicClock::kClockId);
  pthread_cond_init(&_condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

QelConditionVariable::~QelConditionVariable() { pthread_cond_destroy(&_condition); }

int QelConditionVariable::WaitUntil(QelMutex& mutex, const timespec& deadline) {
  if (!QelMonotonicClock::IsDriven()) return pthread_cond_timedwait(&_condition, mutex.Native(), &deadline);
  // The driven clock runs ahead of the system's, which the wait itself reads.
  const int64_t deadlineMs = static_cast<int64_t>(deadline.tv_sec) * 1000 + deadline.tv_nsec / 1000000;
  const int64_t now = QelMonotonicClock::NowMs();
  if (now >= deadlineMs) return ETIMEDOUT;
  // AdvancedMs is subtracted to turn a driven time back into the system time the wait reads, so no
  // single wait outlasts one slice.
  const int64_t wakeUp = std::min(deadlineMs, now + QelMonotonicClock::kDrivenSliceMs) - QelMonotonicClock::AdvancedMs();
  const timespec systemDeadline = QelMonotonicClock::ToTimeSpec(wakeUp);
  const int result = pthread_cond_timedwait(&_condition, mutex.Native(), &systemDeadline);
  if (result != ETIMEDOUT) return result;
  // A slice that ends before the driven deadline returns 0, like a spurious wake-up, so callers
  // re-check and wait again.
  return QelMonotonicClock::NowMs() >= deadlineMs ? ETIMEDOUT : 0;
}
