/*
 * Binds a one-argument signal to a member that takes its argument by value; each Invoke copies the
 * const reference into that parameter.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR1_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR1_H

#include "Shared/QelThread/ConnectorBase1.h"

// The receiver takes its own copy of the argument.
template <class T, class A>
class Connector1 : public ConnectorBase1<A> {
 public:
  using Method = void (T::*)(A);
  Connector1(EventLoopInterface* eventLoop, T* object, Method method)
      : ConnectorBase1<A>(eventLoop), _object(object), _method(method) {}

  void Invoke(const A& argument) override { (_object->*_method)(argument); }

 private:
  T* _object;
  Method _method;
};

#endif
