#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR1BYREF_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR1BYREF_H

#include "Shared/QelThread/ConnectorBase1.h"

// The receiver sees the argument stored in the emission, shared by every
// receiver of that emission.
template <class T, class A>
class Connector1ByRef : public ConnectorBase1<A> {
 public:
  using Method = void (T::*)(const A&);
  Connector1ByRef(EventLoopInterface* eventLoop, T* object, Method method)
      : ConnectorBase1<A>(eventLoop), _object(object), _method(method) {}

  void Invoke(const A& argument) override { (_object->*_method)(argument); }

 private:
  T* _object;
  Method _method;
};

#endif
