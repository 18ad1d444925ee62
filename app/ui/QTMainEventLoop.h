#ifndef BRELLOW_APP_UI_QTMAINEVENTLOOP_H
#define BRELLOW_APP_UI_QTMAINEVENTLOOP_H

#include <QObject>

#include <cstdint>
#include <map>

#include "Shared/QelThread/EventLoopInterface.h"

class QEvent;
class QTimerEvent;

// The event loop of the Qt main thread for the cross-thread signals: a queued
// callable becomes a CallableQEvent posted to this object and runs inside
// Qt's loop; a base-library timer becomes a Qt timer of this object. Every
// user-interface receiver of engine signals binds its connector group to
// instance(), so its handlers run on the main thread.
class QTMainEventLoop : public QObject, public EventLoopInterface {
  Q_OBJECT

 public:
  // The loop of the main thread, created on first use as a child of the
  // application object (main thread, after the application exists). The
  // pointer handed out stays valid for the whole process: once the loop
  // went with the application, callables queued to it are deleted unrun and
  // timers no longer start.
  static EventLoopInterface* instance();

  ~QTMainEventLoop() override;

  // Any thread.
  void QueueCallable(Callable* callable) override;
  // Main thread only. The handle is the Qt timer id.
  void* AddTimer(QelTimerBase* timer) override;
  void RemoveTimer(QelTimerBase* timer, void* handle) override;

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  explicit QTMainEventLoop(QObject* parent);

  struct Entry {
    // Null while the entry waits for its removal at the end of a dispatch.
    QelTimerBase* timer;
    // Tells a registration from a later one under a reused Qt timer id.
    uint64_t serial;
  };

  std::map<int, Entry> _timers;
  uint64_t _nextSerial = 1;
  int _dispatchDepth = 0;
  bool _removalPending = false;
};

#endif
