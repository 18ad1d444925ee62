/*
 * Binds a two-argument signal to a member that takes the first argument by value and the second by
 * const reference; Invoke forwards both to the stored object.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR2VALUEANDREF_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR2VALUEANDREF_H

#include "Shared/QelThread/ConnectorBase2.h"

// A copy of the first argument, and the emission's own second argument.
template <class T, class A, class B>
class Connector2ValueAndRef : public ConnectorBase2<A, B> {
 public:
  using Method = void (T::*)(A, const B&);
  Connector2ValueAndRef(EventLoopInterface* eventLoop, T* object, Method method)
      : ConnectorBase2<A, B>(eventLoop), _object(object), _method(method) {}

  void Invoke(const A& first, const B& second) override { (_object->*_method)(first, second); }

 private:
  T* _object;
  Method _method;
};

#endif
