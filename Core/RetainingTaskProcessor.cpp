/*
 * Keeps each task a worker takes instead of running it, and owns it until this processor is
 * destroyed. Hold can park workers on a condition variable so they stay busy. Hold, Release,
 * Shutdown and the workers share one mutex, so a worker that is waiting never misses a flag change
 * or its broadcast.
 */
#include "Core/RetainingTaskProcessor.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMutexLock.h"

RetainingTaskProcessor::RetainingTaskProcessor(const std::string& name, int threadsCount, int64_t maxPendingQueue)
    : ProcessorWithTaskQueue(name, threadsCount, maxPendingQueue), _held(false) {}

RetainingTaskProcessor::~RetainingTaskProcessor() {
  QEL_TRACE(QEL_TRACE_INFO, "%s: queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", Name().c_str(),
            GetQueuedTaskCount(), GetQueueFullPercent(), GetAverageQueueSize());
}

void RetainingTaskProcessor::Shutdown() {
  // The base shutdown comes before the broadcast, so a worker woken here already sees MustShutdown
  // and leaves its wait even while still held.
  ProcessorWithTaskQueue::Shutdown();
  QelMutexLock lock(_keptMutex);
  _released.Broadcast();
}

std::vector<const ProcessorWithTaskQueue::TaskState*> RetainingTaskProcessor::KeptTasks() {
  QelMutexLock lock(_keptMutex);
  std::vector<const TaskState*> tasks;
  for (const auto& task : _kept) tasks.push_back(task.get());
  return tasks;
}

void RetainingTaskProcessor::Hold() {
  QelMutexLock lock(_keptMutex);
  _held = true;
}

void RetainingTaskProcessor::Release() {
  QelMutexLock lock(_keptMutex);
  _held = false;
  _released.Broadcast();
}

void RetainingTaskProcessor::ProcessTask(TaskState* task) {
  QelMutexLock lock(_keptMutex);
  // The vector takes ownership, so kept tasks are freed only when this processor is destroyed.
  _kept.emplace_back(task);
  while (_held && !MustShutdown()) _released.Wait(_keptMutex);
}
