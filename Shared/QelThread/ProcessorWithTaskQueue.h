#ifndef BRELLOW_SHARED_QELTHREAD_PROCESSORWITHTASKQUEUE_H
#define BRELLOW_SHARED_QELTHREAD_PROCESSORWITHTASKQUEUE_H

#include "Shared/QelThread/Processor.h"
#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"
#include "Shared/QelThread/QelRingQueue.h"

#include <atomic>
#include <cstdint>
#include <string>

// A pool of worker threads that take tasks from one bounded queue and hand
// each to ProcessTask. Producers choose per call whether to wait while the
// queue is full or be refused, and whether the task is taken next.
class ProcessorWithTaskQueue : public Processor {
 public:
  // The base of every task object.
  class TaskState {
   public:
    virtual ~TaskState() = default;
  };

  ProcessorWithTaskQueue(const std::string& name, int threadsCount, int64_t maxPendingQueue);
  // Deletes every task still queued, unrun.
  ~ProcessorWithTaskQueue() override;

  void Shutdown() override;

  // True when the task was taken: queued, or deleted because the processor
  // is shutting down. False when it was refused because the queue is full
  // and `waitIfFull` is false; the caller then still owns it.
  bool QueueTask(TaskState* task, bool waitIfFull, bool toFront);

  // Tasks accepted and not yet finished (queued or being processed); 0
  // exactly when the processor is idle.
  int TasksInProgress() const { return _tasksInProgress.load(); }

  // Tasks waiting in the queue now, not counting those being processed.
  size_t QueueLength();

  // Tasks ever offered to the queue (the statistics of a destructor's log).
  int GetQueuedTaskCount();
  double GetQueueFullPercent();
  double GetAverageQueueSize();

 protected:
  bool Process(int threadIndex) override;
  // Runs on a worker thread with no lock held; owns and deletes the task.
  virtual void ProcessTask(TaskState* task) = 0;

  // A pause before each task, in seconds, interrupted by shutdown.
  std::atomic<int> _pauseSeconds;

 private:
  uint64_t _maxPendingQueue;
  QelMutex _queueMutex;
  QelRingQueue<TaskState*> _taskQueue;
  std::atomic<int> _tasksInProgress;
  QelConditionVariable _notEmpty;
  QelConditionVariable _notFull;
  int _queuedCount;
  int _queueFullCount;
  int64_t _queueLengthSum;
};

#endif
