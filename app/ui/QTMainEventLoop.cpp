#include "app/ui/QTMainEventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include <climits>
#include <cstdint>
#include <mutex>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/QelTimerBase.h"
#include "app/ui/CallableQEvent.h"

namespace {

// What instance() hands out. Connector groups keep the loop's pointer for
// as long as they live, and an engine thread may still emit after the
// application object (and with it the Qt loop) is gone; the gate outlives
// both and drops what arrives then.
class MainLoopGate : public EventLoopInterface {
 public:
  void QueueCallable(Callable* callable) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_loop) {
      _loop->QueueCallable(callable);
    } else {
      delete callable;
    }
  }

  void* AddTimer(QelTimerBase* timer) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_loop) {
      QEL_TRACE(QEL_TRACE_ERROR, "No main-thread loop to start a timer on");
      return nullptr;
    }
    return _loop->AddTimer(timer);
  }

  void RemoveTimer(QelTimerBase* timer, void* handle) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_loop) _loop->RemoveTimer(timer, handle);
  }

  // Main thread.
  EventLoopInterface* Loop() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _loop;
  }
  void SetLoop(EventLoopInterface* loop) {
    std::lock_guard<std::mutex> lock(_mutex);
    _loop = loop;
  }

 private:
  std::mutex _mutex;
  EventLoopInterface* _loop = nullptr;
};

// Never destroyed: engine threads may reach it during the process's exit.
MainLoopGate& Gate() {
  static MainLoopGate* gate = new MainLoopGate;
  return *gate;
}

}  // namespace

EventLoopInterface* QTMainEventLoop::instance() {
  MainLoopGate& gate = Gate();
  if (!gate.Loop()) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
      QEL_ASSERT(application);
    } else {
      QEL_ASSERT(QThread::currentThread() == application->thread());
      gate.SetLoop(new QTMainEventLoop(application));
    }
  }
  return &gate;
}

QTMainEventLoop::QTMainEventLoop(QObject* parent) : QObject(parent) {}

QTMainEventLoop::~QTMainEventLoop() {
  // Qt deletes the events still posted to this object, and their callables
  // with them, unrun.
  Gate().SetLoop(nullptr);
}

void QTMainEventLoop::QueueCallable(Callable* callable) {
  QEL_ASSERT(thread());
  QCoreApplication::postEvent(this, new CallableQEvent(callable), Qt::NormalEventPriority);
}

void* QTMainEventLoop::AddTimer(QelTimerBase* timer) {
  QEL_ASSERT(QThread::currentThread() == thread());
  uint32_t intervalMs = timer->IntervalMs();
  if (intervalMs > static_cast<uint32_t>(INT_MAX)) {
    QEL_TRACE(QEL_TRACE_WARNING, "This timer interval cannot be handled by QT timers. %u", intervalMs);
    intervalMs = INT_MAX;
  }
  int timerId = startTimer(static_cast<int>(intervalMs), Qt::CoarseTimer);
  if (timerId == 0) {
    QEL_ASSERT(timerId);
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to start QT timer");
    return nullptr;
  }
  // An entry of the same id that waits for its removal belonged to a timer
  // removed in the running dispatch: Qt handed its id out again.
  _timers[timerId] = Entry{timer, _nextSerial++};
  return reinterpret_cast<void*>(static_cast<intptr_t>(timerId));
}

void QTMainEventLoop::RemoveTimer(QelTimerBase* timer, void* handle) {
  QEL_ASSERT(timer);
  if (!handle) return;  // the timer never started
  int timerId = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  auto it = _timers.find(timerId);
  // A one-shot timer that fired is no longer registered, and its id may
  // belong to another timer since.
  if (it == _timers.end() || it->second.timer != timer) return;
  killTimer(timerId);
  if (_dispatchDepth > 0) {
    it->second.timer = nullptr;
    _removalPending = true;
  } else {
    _timers.erase(it);
  }
}

bool QTMainEventLoop::event(QEvent* e) {
  if (e->type() != CallableQEvent::kType) return QObject::event(e);
  QEL_ASSERT(QThread::currentThread() == thread());
  CallableQEvent* callableEvent = static_cast<CallableQEvent*>(e);
  if (!callableEvent->GetCallable()) {
    QEL_ASSERT(callableEvent->GetCallable());
    return true;
  }
  callableEvent->GetCallable()->Execute();
  return true;
}

void QTMainEventLoop::timerEvent(QTimerEvent* e) {
  int timerId = e->timerId();
  auto it = _timers.find(timerId);
  if (it == _timers.end() || !it->second.timer) {
    QEL_ASSERT(false);
    return;
  }
  // A timer's action may run a nested Qt loop (a modal dialog) that
  // dispatches timers in turn.
  ++_dispatchDepth;
  QelTimerBase* timer = it->second.timer;
  uint64_t serial = it->second.serial;
  // The action may add and remove timers, this one included; removals wait
  // for the end of the dispatch, so the entry stays where it is.
  timer->Fire();
  it = _timers.find(timerId);
  if (it != _timers.end() && it->second.serial == serial && it->second.timer && !timer->IsPeriodic()) {
    killTimer(timerId);
    _timers.erase(it);
  }
  if (--_dispatchDepth == 0 && _removalPending) {
    for (auto entry = _timers.begin(); entry != _timers.end();) {
      entry = entry->second.timer ? std::next(entry) : _timers.erase(entry);
    }
    _removalPending = false;
  }
}
