#include "Shared/QelThread/EventLoopProcessor.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <algorithm>
#include <cerrno>
#include <vector>

EventLoopProcessor::EventLoopProcessor(const std::string& name, uint64_t maxQueueSize)
    : Processor(name, 1), _maxQueueSize(maxQueueSize), _loopWaiting(false) {}

EventLoopProcessor::~EventLoopProcessor() {
  // A callable's destructor may take other locks (a signal's list): never
  // run it under the queue mutex.
  std::vector<Callable*> unrun;
  {
    QelMutexLock lock(_queueMutex);
    _queue.TakeAll(unrun);
  }
  for (Callable* callable : unrun) delete callable;
}

void EventLoopProcessor::Shutdown() {
  Processor::Shutdown();
  // Broadcast under the queue mutex: the loop tests the shutdown flag while
  // holding it, so the wake-up cannot fall between that test and its wait.
  QelMutexLock lock(_queueMutex);
  _queueCondition.Broadcast();
}

void EventLoopProcessor::QueueCallable(Callable* callable) {
  Callable* dropped = nullptr;
  bool wake = false;
  {
    QelMutexLock lock(_queueMutex);
    if (MustShutdown()) {
      lock.Unlock();
      delete callable;
      return;
    }
    if (_queue.Size() >= _maxQueueSize) {
      QEL_TRACE(QEL_TRACE_ERROR, "Reached max event queue size of %d. Dropping older event.",
                static_cast<int>(_maxQueueSize));
      if (!_queue.Empty()) dropped = _queue.PopFront();
      QEL_ASSERT(false);
    }
    _queue.PushBack(callable);
    // Only a waiting loop needs the signal: a busy one finds the callable
    // when it next looks at the queue.
    wake = _loopWaiting;
  }
  // Signalled once the mutex is free, so the woken loop does not block on
  // it straight away. Owners delete a loop only once nobody queues to it.
  if (wake) _queueCondition.Signal();
  // Deleted after the queue mutex is released: a signal's call takes its
  // list's mutex when destroyed, and that mutex comes before ours.
  delete dropped;
}

void* EventLoopProcessor::AddTimer(QelTimerBase* timer) {
  _timerExecuter.AddTimer(timer);
  return nullptr;
}

void EventLoopProcessor::RemoveTimer(QelTimerBase* timer, void*) { _timerExecuter.RemoveTimer(timer); }

bool EventLoopProcessor::Process(int threadIndex) {
  QEL_ASSERT(IsInitialized());
  QEL_ASSERT(threadIndex == 0);

  for (;;) {
    if (MustShutdown()) return true;

    QelMutexLock lock(_queueMutex);
    bool timersDue = false;
    while (_queue.Empty() && !timersDue) {
      if (MustShutdown()) return true;
      int64_t earliest = _timerExecuter.EarliestDeadline();
      int64_t now = QelMonotonicClock::NowMs();
      if (earliest <= now) {
        timersDue = true;
      } else {
        _loopWaiting = true;
        int rc;
        if (earliest == QelTimerExecuter::kNoDeadline) {
          // Nothing but a callable or shutdown can end this sleep: a timed
          // wait would only arm and cancel a kernel timer each time.
          rc = _queueCondition.Wait(_queueMutex);
        } else {
          int64_t deadline = now + std::min(earliest - now, kMaxWaitMs);
          rc = _queueCondition.WaitUntil(_queueMutex, QelMonotonicClock::ToTimeSpec(deadline));
        }
        _loopWaiting = false;
        timersDue = rc != ETIMEDOUT;
      }
    }
    if (MustShutdown()) return true;

    Callable* callable = _queue.Empty() ? nullptr : _queue.PopFront();
    lock.Unlock();
    if (callable) {
      callable->Execute();
      delete callable;
    }

    if (timersDue) _timerExecuter.ExecuteTimers();
  }
}
