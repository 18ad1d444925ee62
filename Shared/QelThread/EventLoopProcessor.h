#ifndef BRELLOW_SHARED_QELTHREAD_EVENTLOOPPROCESSOR_H
#define BRELLOW_SHARED_QELTHREAD_EVENTLOOPPROCESSOR_H

#include "Shared/QelThread/EventLoopInterface.h"
#include "Shared/QelThread/Processor.h"
#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"
#include "Shared/QelThread/QelRingQueue.h"
#include "Shared/QelThread/QelTimerExecuter.h"

#include <cstdint>
#include <string>

class Callable;

// An event loop on one processor thread: a bounded first-in-first-out queue
// of callables and a timer list. Timers fire only in a pass that began with
// an empty queue. While a timer is armed the loop never sleeps longer than
// 60 seconds; with none, only a callable or shutdown wakes it.
class EventLoopProcessor : public Processor, public EventLoopInterface {
 public:
  static constexpr int64_t kMaxWaitMs = 60000;

  EventLoopProcessor(const std::string& name, uint64_t maxQueueSize);
  // Deletes every callable still queued, unrun, on the deleting thread.
  ~EventLoopProcessor() override;

  void Shutdown() override;

  void QueueCallable(Callable* callable) override;
  void* AddTimer(QelTimerBase* timer) override;
  void RemoveTimer(QelTimerBase* timer, void* handle) override;

 protected:
  bool Process(int threadIndex) override;

 private:
  uint64_t _maxQueueSize;
  QelMutex _queueMutex;
  // Pending work, oldest first out, in a ring: queuing allocates nothing
  // per callable.
  QelRingQueue<Callable*> _queue;
  // The loop is waiting on the condition (guarded by the queue mutex).
  bool _loopWaiting;
  QelConditionVariable _queueCondition;
  QelTimerExecuter _timerExecuter;
};

#endif
