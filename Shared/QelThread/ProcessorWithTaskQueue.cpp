/*
 * Runs a bounded task queue shared by a pool of workers. Producers push under _queueMutex and
 * signal _notEmpty; each worker pops the front, signals _notFull for one waiting producer, and
 * runs ProcessTask outside the lock. Shutdown broadcasts both conditions, so blocked workers
 * return and blocked producers delete their task. The queue also keeps offer statistics for the
 * Get methods.
 */
#include "Shared/QelThread/ProcessorWithTaskQueue.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <vector>

ProcessorWithTaskQueue::ProcessorWithTaskQueue(const std::string& name, int threadsCount,
                                               int64_t maxPendingQueue)
    : Processor(name, threadsCount),
      _pauseSeconds(0),
      _maxPendingQueue(1),
      _tasksInProgress(0),
      _queuedCount(0),
      _queueFullCount(0),
      _queueLengthSum(0) {
  QEL_ASSERT(maxPendingQueue > 0);
  // A non-positive limit leaves the capacity at 1.
  if (maxPendingQueue > 0) _maxPendingQueue = static_cast<uint64_t>(maxPendingQueue);
}

ProcessorWithTaskQueue::~ProcessorWithTaskQueue() {
  std::vector<TaskState*> unrun;
  {
    QelMutexLock lock(_queueMutex);
    _taskQueue.TakeAll(unrun);
  }
  for (TaskState* task : unrun) delete task;
}

void ProcessorWithTaskQueue::Shutdown() {
  Processor::Shutdown();
  // Under the queue mutex, so that no worker or producer can miss the
  // wake-up between its test of the shutdown flag and its wait.
  QelMutexLock lock(_queueMutex);
  _notEmpty.Broadcast();
  _notFull.Broadcast();
}

bool ProcessorWithTaskQueue::QueueTask(TaskState* task, bool waitIfFull, bool toFront) {
  QelMutexLock lock(_queueMutex);
  _queuedCount += 1;
  // Every offer counts, refused ones too, together with the length it found: offers that see 0, 1
  // and 2 give an average of 1.
  _queueLengthSum += static_cast<int64_t>(_taskQueue.Size());
  if (_taskQueue.Size() >= _maxPendingQueue) {
    _queueFullCount += 1;
    if (!waitIfFull) return false;
  }

  for (;;) {
    // After shutdown the task is deleted, not queued, and still counts as taken.
    if (MustShutdown()) {
      lock.Unlock();
      delete task;
      return true;
    }
    if (_taskQueue.Size() < _maxPendingQueue) {
      _tasksInProgress += 1;
      if (toFront) {
        // toFront puts the task ahead of all waiting ones, so a worker takes it next.
        _taskQueue.PushFront(task);
      } else {
        _taskQueue.PushBack(task);
      }
      _notEmpty.Signal();
      return true;
    }
    // Woken by a worker's pop or by the shutdown broadcast; the loop re-checks both.
    int rc = _notFull.Wait(_queueMutex);
    bool success = rc == 0;
    QEL_ASSERT(success);
  }
}

bool ProcessorWithTaskQueue::Process(int) {
  QEL_ASSERT(IsInitialized());
  for (;;) {
    if (MustShutdown()) return true;
    int pause = _pauseSeconds.load();
    // A shutdown during the pause ends the worker at once.
    if (pause > 0 && TimedWaitMustShutdown(pause)) return true;

    QelMutexLock lock(_queueMutex);
    while (_taskQueue.Empty()) {
      if (MustShutdown()) return true;
      int rc = _notEmpty.Wait(_queueMutex);
      if (rc != 0)
        QEL_TRACE(QEL_TRACE_ERROR, "Error %d occurred while waiting for condition variable", rc);
    }
    if (MustShutdown()) return true;
    TaskState* task = _taskQueue.PopFront();
    _notFull.Signal();
    lock.Unlock();

    ProcessTask(task);
    _tasksInProgress -= 1;
  }
}

size_t ProcessorWithTaskQueue::QueueLength() {
  QelMutexLock lock(_queueMutex);
  return _taskQueue.Size();
}

int ProcessorWithTaskQueue::GetQueuedTaskCount() {
  QelMutexLock lock(_queueMutex);
  return _queuedCount;
}

double ProcessorWithTaskQueue::GetQueueFullPercent() {
  QelMutexLock lock(_queueMutex);
  if (_queuedCount == 0) return 0;
  // For example, 3 full-queue offers out of 12 give 25.
  return static_cast<double>(_queueFullCount) * 100 / _queuedCount;
}

double ProcessorWithTaskQueue::GetAverageQueueSize() {
  QelMutexLock lock(_queueMutex);
  if (_queuedCount == 0) return 0;
  return static_cast<double>(_queueLengthSum) / _queuedCount;
}
