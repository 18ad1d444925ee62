#ifndef BRELLOW_APP_UI_CALLABLEQEVENT_H
#define BRELLOW_APP_UI_CALLABLEQEVENT_H

#include <QEvent>

#include <memory>

#include "Shared/QelThread/Callable.h"

// Carries one queued call of the cross-thread signals to the Qt main thread.
// The event owns the callable, so one Qt drops undelivered (the application
// ended first) takes its callable with it, unrun.
class CallableQEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 10001);

  explicit CallableQEvent(Callable* callable) : QEvent(kType), _callable(callable) {}

  Callable* GetCallable() const { return _callable.get(); }

 private:
  std::unique_ptr<Callable> _callable;
};

#endif
