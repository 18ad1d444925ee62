/*
 * Binds a two-argument signal to a member that takes both arguments by value; each Invoke copies
 * both const references into the method's parameters.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR2_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR2_H

#include "Shared/QelThread/ConnectorBase2.h"

// The receiver takes its own copies of both arguments.
template <class T, class A, class B>
class Connector2 : public ConnectorBase2<A, B> {
 public:
  using Method = void (T::*)(A, B);
  Connector2(EventLoopInterface* eventLoop, T* object, Method method)
      : ConnectorBase2<A, B>(eventLoop), _object(object), _method(method) {}

  void Invoke(const A& first, const B& second) override { (_object->*_method)(first, second); }

 private:
  T* _object;
  Method _method;
};

#endif
