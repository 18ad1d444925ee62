#ifndef BRELLOW_SHARED_QELTHREAD_PROCESSOR_H
#define BRELLOW_SHARED_QELTHREAD_PROCESSOR_H

#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

// A named group of worker threads that all run Process with their index, plus
// the child processors it has adopted, with a cooperative shutdown: parents
// shut down before their children (last adopted first) and finish after
// them (first adopted first). A processor neither stops, joins nor deletes
// anything when it is destroyed; its owner shuts it down and waits first.
class Processor {
 public:
  Processor(const std::string& name, int threadsCount);
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // The derived set-up, run once before the threads start.
  virtual bool Initialize();
  // Orders the shutdown of this processor and its children. Derived classes
  // call the base first, then wake their own waits.
  virtual void Shutdown();
  // Waits for the children, then joins the threads; true when every Process
  // and every child's wait returned true.
  virtual bool WaitShutdownCompletion();

  bool IsInitialized() const { return _initialized; }
  // The bool has no effect; it is kept for the callers that pass one.
  bool Startup(bool unused = false);

  void WaitMustShutdown();
  // An interruptible sleep until the whole second `seconds` from now; true
  // when shutdown was ordered.
  bool TimedWaitMustShutdown(int seconds);
  // Takes no lock: loops ask before every piece of work.
  bool MustShutdown() const { return _mustShutdown.load(std::memory_order_acquire); }

  void AddSubprocessor(Processor* child);
  bool RemoveSubprocessor(Processor* child);

  const std::string& Name() const { return _name; }

 protected:
  // The body of every worker thread.
  virtual bool Process(int threadIndex);

 private:
  static void* processorThreadHelper(void* arg);

  std::string _name;
  int _threadsCount;
  std::atomic<bool> _initialized;
  // Written only under _shutdownMutex, so its waiters cannot miss it; read
  // without it by MustShutdown.
  std::atomic<bool> _mustShutdown;
  bool _shutdownCompleted;
  bool _shutdownResult;
  QelConditionVariable _mustShutdownCondition;
  QelMutex _shutdownMutex;
  QelMutex _threadsMutex;
  std::vector<pthread_t> _threads;
  std::vector<Processor*> _subprocessors;
  // Progress of the joins, kept so that a wait retried after a failed join
  // resumes where it stopped.
  size_t _joinedThreads;
  bool _threadResults;
};

#endif
