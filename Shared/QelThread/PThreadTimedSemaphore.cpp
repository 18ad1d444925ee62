#include "Shared/QelThread/PThreadTimedSemaphore.h"

#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <cerrno>

PThreadTimedSemaphore::PThreadTimedSemaphore() : _count(0) {}

void PThreadTimedSemaphore::Post() {
  QelMutexLock lock(_mutex);
  ++_count;
  _condition.Signal();
}

bool PThreadTimedSemaphore::TimedTake(int milliseconds) {
  int64_t wait = milliseconds > 0 ? milliseconds : 0;
  timespec deadline = QelMonotonicClock::ToTimeSpec(QelMonotonicClock::NowMs() + wait);
  QelMutexLock lock(_mutex);
  // A wake-up without a post (spurious, or a post another taker got first)
  // waits on until the deadline.
  while (_count == 0) {
    if (_condition.WaitUntil(_mutex, deadline) == ETIMEDOUT) break;
  }
  if (_count == 0) return false;
  --_count;
  // Posts that arrived together may have woken only this taker.
  if (_count > 0) _condition.Signal();
  return true;
}
