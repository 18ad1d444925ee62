#ifndef BRELLOW_SHARED_QELTHREAD_EVENTLOOPINTERFACE_H
#define BRELLOW_SHARED_QELTHREAD_EVENTLOOPINTERFACE_H

class Callable;
class QelTimerBase;

// A thread that runs queued callables one at a time in queue order and fires
// timers in between. Every implementation promises: QueueCallable takes
// ownership and runs each callable once on the loop's thread in queue order;
// AddTimer returns the handle that RemoveTimer later receives; a removed
// timer never fires; a one-shot timer fires once.
class EventLoopInterface {
 public:
  // Any thread.
  virtual void QueueCallable(Callable* callable) = 0;
  // The loop's own thread only, or before that thread starts.
  virtual void* AddTimer(QelTimerBase* timer) = 0;
  virtual void RemoveTimer(QelTimerBase* timer, void* handle) = 0;

 protected:
  // Loops are never deleted through this interface.
  ~EventLoopInterface() = default;
};

#endif
