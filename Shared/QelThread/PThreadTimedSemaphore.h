#ifndef BRELLOW_SHARED_QELTHREAD_PTHREADTIMEDSEMAPHORE_H
#define BRELLOW_SHARED_QELTHREAD_PTHREADTIMEDSEMAPHORE_H

#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"

// A counting semaphore whose take gives up after a time-out: one thread posts
// when a piece of work is done, another waits for it no longer than it is
// willing to. The time-out runs on the monotonic clock.
class PThreadTimedSemaphore {
 public:
  PThreadTimedSemaphore();
  PThreadTimedSemaphore(const PThreadTimedSemaphore&) = delete;
  PThreadTimedSemaphore& operator=(const PThreadTimedSemaphore&) = delete;

  void Post();
  // Takes one post, waiting at most `milliseconds` for it; false when none
  // came in time.
  bool TimedTake(int milliseconds);

 private:
  QelMutex _mutex;
  QelConditionVariable _condition;
  int _count;
};

#endif
