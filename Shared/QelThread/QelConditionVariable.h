#ifndef BRELLOW_SHARED_QELTHREAD_QELCONDITIONVARIABLE_H
#define BRELLOW_SHARED_QELTHREAD_QELCONDITIONVARIABLE_H

#include "Shared/QelThread/QelMutex.h"

#include <pthread.h>

#include <cstdint>
#include <ctime>

// A pthread condition variable whose timed waits run on the monotonic clock
// (QelMonotonicClock), so a wall-clock change never lengthens a wait.
class QelConditionVariable {
 public:
  QelConditionVariable();
  ~QelConditionVariable();
  QelConditionVariable(const QelConditionVariable&) = delete;
  QelConditionVariable& operator=(const QelConditionVariable&) = delete;

  // The pthread result: 0 when woken (or spuriously), an error number otherwise.
  int Wait(QelMutex& mutex) { return pthread_cond_wait(&_condition, mutex.Native()); }
  // ETIMEDOUT once the monotonic `deadline` has passed. While tests drive
  // the clock, a wait also ends (returning 0, as a spurious wake-up would)
  // after a short slice, so that the caller reads the moved clock again.
  int WaitUntil(QelMutex& mutex, const timespec& deadline);
  void Signal() { pthread_cond_signal(&_condition); }
  void Broadcast() { pthread_cond_broadcast(&_condition); }

 private:
  pthread_cond_t _condition;
};

#endif
