/*
 * Registers a timer with its event loop on Start and keeps the handle the loop returns. The
 * destructor hands that handle back to the loop when it unregisters the timer.
 */
#include "Shared/QelThread/QelTimerBase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/EventLoopInterface.h"

QelTimerBase::QelTimerBase(EventLoopInterface* eventLoop, uint32_t intervalMs, bool periodic)
    : _periodic(periodic),
      _registered(false),
      _intervalMs(intervalMs),
      _eventLoop(eventLoop),
      _additionalData(nullptr) {}

QelTimerBase::~QelTimerBase() {
  if (_registered) {
    _eventLoop->RemoveTimer(this, _additionalData);
    _registered = false;
    _additionalData = nullptr;
  }
}

void QelTimerBase::Start() {
  // A second Start asserts and otherwise leaves the first registration in place.
  if (_registered) {
    QEL_ASSERT(!_registered);
    return;
  }
  QEL_ASSERT(!_additionalData);
  _additionalData = _eventLoop->AddTimer(this);
  _registered = true;
}
