/*
 * Binds a signal without arguments to one member function of one receiver; Invoke calls it on the
 * object given at construction.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR0_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR0_H

#include "Shared/QelThread/ConnectorBase.h"

template <class T>
class Connector0 : public ConnectorBase {
 public:
  using Method = void (T::*)();
  Connector0(EventLoopInterface* eventLoop, T* object, Method method)
      : ConnectorBase(eventLoop), _object(object), _method(method) {}

  void Invoke() override { (_object->*_method)(); }

 private:
  T* _object;
  Method _method;
};

#endif
