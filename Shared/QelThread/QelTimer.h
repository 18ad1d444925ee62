#ifndef BRELLOW_SHARED_QELTHREAD_QELTIMER_H
#define BRELLOW_SHARED_QELTHREAD_QELTIMER_H

#include "Shared/QelThread/QelTimerBase.h"

// A timer that calls a member function of its owner with itself.
template <class T>
class QelTimer : public QelTimerBase {
 public:
  using Method = void (T::*)(QelTimerBase&);

  QelTimer(EventLoopInterface* eventLoop, uint32_t intervalMs, bool periodic, T* object,
           Method method)
      : QelTimerBase(eventLoop, intervalMs, periodic), _object(object), _method(method) {}

  void Fire() override { (_object->*_method)(*this); }

 private:
  T* _object;
  Method _method;
};

#endif
