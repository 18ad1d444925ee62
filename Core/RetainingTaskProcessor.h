#ifndef BRELLOW_CORE_RETAININGTASKPROCESSOR_H
#define BRELLOW_CORE_RETAININGTASKPROCESSOR_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The stand-in of an engine processor whose work is not built yet: it has
// the name, threads and queue of the processor it stands for, takes tasks
// as that one would, and keeps each one unrun, so the rest of the engine
// runs and what reached it can be read.
class RetainingTaskProcessor : public ProcessorWithTaskQueue {
 public:
  RetainingTaskProcessor(const std::string& name, int threadsCount, int64_t maxPendingQueue);
  // Logs the queue statistics, then deletes the kept tasks.
  ~RetainingTaskProcessor() override;

  void Shutdown() override;

  // The tasks taken so far, in the order taken. They live as long as this
  // processor.
  std::vector<const TaskState*> KeptTasks();
  template <class T>
  std::vector<const T*> KeptTasksOf() {
    std::vector<const T*> found;
    for (const TaskState* task : KeptTasks()) {
      if (const T* typed = dynamic_cast<const T*>(task)) found.push_back(typed);
    }
    return found;
  }

  // While held, a worker keeps the task it took in progress, so the
  // processor counts as busy, until Release or shutdown.
  void Hold();
  void Release();

 protected:
  void ProcessTask(TaskState* task) override;

 private:
  QelMutex _keptMutex;
  QelConditionVariable _released;
  bool _held;
  std::vector<std::unique_ptr<TaskState> > _kept;
};

#endif
