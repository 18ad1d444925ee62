/*
 * Runs a processor's worker threads and coordinates its shutdown with its adopted children.
 * Startup creates one pthread per index, each entering Process through processorThreadHelper.
 * Shutdown sets the flag that every loop and waiter reads, and WaitShutdownCompletion then waits
 * on the children and joins the threads, caching the outcome. _shutdownMutex guards the flag and
 * _threadsMutex the thread and child lists; when both are held, _shutdownMutex is taken first.
 */
#include "Shared/QelThread/Processor.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace {

// Handed to each new thread, which owns and deletes it.
struct ProcessorThreadArg {
  Processor* processor;
  int threadIndex;
};

}  // namespace

Processor::Processor(const std::string& name, int threadsCount)
    : _name(name),
      _threadsCount(threadsCount),
      _initialized(false),
      _mustShutdown(false),
      _shutdownCompleted(false),
      _shutdownResult(false),
      _joinedThreads(0),
      _threadResults(true) {
  QEL_ASSERT(_threadsCount > 0);
}

Processor::~Processor() = default;

bool Processor::Initialize() {
  QEL_ASSERT(!_initialized);
  _initialized = true;
  return true;
}

bool Processor::Startup(bool) {
  // Initialize runs here if the owner has not called it; a failed set-up starts no thread.
  if (!_initialized && !Initialize()) return false;

  QelMutexLock lock(_threadsMutex);
  // A second Startup starts nothing and returns false.
  if (!_threads.empty()) {
    QEL_ASSERT(_threads.empty());
    return false;
  }
  for (int index = 0; index < _threadsCount; ++index) {
    auto* arg = new ProcessorThreadArg{this, index};
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, &Processor::processorThreadHelper, arg);
    // Threads started before a failed create stay in _threads, so a later wait still joins them.
    if (rc != 0) {
      QEL_ASSERT(rc == 0);
      delete arg;
      return false;
    }
    _threads.push_back(thread);
  }
  return true;
}

void* Processor::processorThreadHelper(void* arg) {
  std::unique_ptr<ProcessorThreadArg> pthreadArg(static_cast<ProcessorThreadArg*>(arg));
  if (!pthreadArg.get()) {
    QEL_ASSERT(pthreadArg.get());
    return nullptr;
  }
  bool result = pthreadArg->processor->Process(pthreadArg->threadIndex);
  // The result travels as the exit value: true becomes a non-null pointer, false a null one, read
  // back by the join.
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

bool Processor::Process(int) {
  QEL_ASSERT(IsInitialized());
  // The default body idles until shutdown and reports success.
  WaitMustShutdown();
  return true;
}

void Processor::Shutdown() {
  QEL_TRACE(QEL_TRACE_INFO, "%s Shutdown", _name.c_str());
  QelMutexLock shutdownLock(_shutdownMutex);
  // Only the first call acts; later ones return without touching the children.
  if (_mustShutdown) return;
  {
    QelMutexLock threadsLock(_threadsMutex);
    for (auto child = _subprocessors.rbegin(); child != _subprocessors.rend(); ++child)
      (*child)->Shutdown();
  }
  // Set and broadcast under _shutdownMutex, so WaitMustShutdown cannot test the flag and then miss
  // the wake-up.
  _mustShutdown.store(true, std::memory_order_release);
  _mustShutdownCondition.Broadcast();
}

bool Processor::WaitShutdownCompletion() {
  QEL_TRACE(QEL_TRACE_INFO, "%s", _name.c_str());
  WaitMustShutdown();

  QelMutexLock lock(_threadsMutex);
  // Later calls return the cached result without joining again.
  if (_shutdownCompleted) {
    QEL_TRACE(QEL_TRACE_INFO, "%s Shutdown already completed", _name.c_str());
    return _shutdownResult;
  }
  // A processor that was never started has nothing to join and reports failure.
  if (_threads.empty()) {
    QEL_ASSERT(!_threads.empty());
    _shutdownResult = false;
    _shutdownCompleted = true;
    QEL_TRACE(QEL_TRACE_INFO, "%s Empty threads collection", _name.c_str());
    return false;
  }

  bool result = true;
  // The child's wait is written first, so every child is waited on even after one fails.
  for (Processor* child : _subprocessors) result = child->WaitShutdownCompletion() && result;
  QEL_TRACE(QEL_TRACE_INFO, "%s All subprocessors are done", _name.c_str());

  // Threads already joined are skipped, so a wait retried after a failed
  // join never joins the same thread twice.
  for (; _joinedThreads < _threads.size(); ++_joinedThreads) {
    pthread_t thread = _threads[_joinedThreads];
    unsigned long handle = static_cast<unsigned long>(thread);
    QEL_TRACE(QEL_TRACE_INFO, "%s Join Thread 0%lx", _name.c_str(), handle);
    void* exitValue = nullptr;
    int rc = pthread_join(thread, &exitValue);
    if (rc != 0) {
      QEL_ASSERT(rc == 0);
      QEL_TRACE(QEL_TRACE_INFO, "%s Join failed", _name.c_str());
      return false;
    }
    QEL_TRACE(QEL_TRACE_INFO, "%s Joined Thread 0%lx", _name.c_str(), handle);
    // A null exit value, from a Process that returned false, makes the whole result false.
    _threadResults = _threadResults && exitValue != nullptr;
  }
  result = result && _threadResults;

  _shutdownResult = result;
  _shutdownCompleted = true;
  QEL_TRACE(QEL_TRACE_INFO, "%s done", _name.c_str());
  return result;
}

void Processor::WaitMustShutdown() {
  QelMutexLock lock(_shutdownMutex);
  while (!_mustShutdown) _mustShutdownCondition.Wait(_shutdownMutex);
}

bool Processor::TimedWaitMustShutdown(int seconds) {
  QelMutexLock lock(_shutdownMutex);
  if (_mustShutdown) return true;
  timespec deadline = QelMonotonicClock::WholeSecondsFromNow(seconds);
  // Waits out spurious wake-ups too, so the sleep is never cut short unless
  // shutdown was ordered.
  while (!_mustShutdown) {
    if (_mustShutdownCondition.WaitUntil(_shutdownMutex, deadline) == ETIMEDOUT) break;
  }
  return _mustShutdown;
}

void Processor::AddSubprocessor(Processor* child) {
  {
    QelMutexLock shutdownLock(_shutdownMutex);
    // Holding _threadsMutex as well keeps the list from changing while another thread walks it.
    if (!_mustShutdown) {
      QelMutexLock threadsLock(_threadsMutex);
      _subprocessors.push_back(child);
      return;
    }
  }
  // Too late to adopt: the child is stopped at once, outside our mutex so
  // that its threads may still ask whether this processor is shutting down.
  child->Shutdown();
  child->WaitShutdownCompletion();
}

bool Processor::RemoveSubprocessor(Processor* child) {
  QelMutexLock shutdownLock(_shutdownMutex);
  // Once shutdown is ordered the child list is fixed: removal is refused, so every adopted child
  // is still stopped and waited on.
  if (_mustShutdown) return false;
  QelMutexLock threadsLock(_threadsMutex);
  auto found = std::find(_subprocessors.begin(), _subprocessors.end(), child);
  if (found == _subprocessors.end()) return false;
  _subprocessors.erase(found);
  return true;
}
