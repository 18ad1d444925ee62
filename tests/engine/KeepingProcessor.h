#ifndef BRELLOW_TESTS_ENGINE_KEEPINGPROCESSOR_H
#define BRELLOW_TESTS_ENGINE_KEEPINGPROCESSOR_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <memory>
#include <utility>
#include <vector>

// A task-queue processor of type `Base` that keeps every task it takes,
// unrun, so a test reads what reached it; Hold keeps a worker on the task
// it took, so the processor counts as busy, until Release or shutdown.
template <class Base>
class Keeping : public Base {
 public:
  using TaskState = ProcessorWithTaskQueue::TaskState;

  template <class... Args>
  explicit Keeping(Args&&... args) : Base(std::forward<Args>(args)...) {}

  void Shutdown() override {
    Base::Shutdown();
    QelMutexLock lock(_keptMutex);
    _released.Broadcast();
  }

  std::vector<const TaskState*> KeptTasks() {
    QelMutexLock lock(_keptMutex);
    std::vector<const TaskState*> tasks;
    for (const auto& task : _kept) tasks.push_back(task.get());
    return tasks;
  }
  template <class T>
  std::vector<const T*> KeptTasksOf() {
    std::vector<const T*> found;
    for (const TaskState* task : KeptTasks()) {
      if (const T* typed = dynamic_cast<const T*>(task)) found.push_back(typed);
    }
    return found;
  }

  void Hold() {
    QelMutexLock lock(_keptMutex);
    _held = true;
  }
  void Release() {
    QelMutexLock lock(_keptMutex);
    _held = false;
    _released.Broadcast();
  }

 protected:
  void ProcessTask(TaskState* task) override {
    QelMutexLock lock(_keptMutex);
    _kept.emplace_back(task);
    while (_held && !this->MustShutdown()) _released.Wait(_keptMutex);
  }

 private:
  QelMutex _keptMutex;
  QelConditionVariable _released;
  bool _held = false;
  std::vector<std::unique_ptr<TaskState> > _kept;
};

#endif
