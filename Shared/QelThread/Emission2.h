/*
 * An emission carrying two arguments, which it hands in order to each receiver's connector when a
 * call is delivered.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_EMISSION2_H
#define BRELLOW_SHARED_QELTHREAD_EMISSION2_H

#include "Shared/QelThread/ConnectorBase2.h"
#include "Shared/QelThread/EmissionBase.h"

template <class A, class B>
class Emission2 : public EmissionBase {
 public:
  Emission2(const A& first, const B& second) : _first(first), _second(second) {}

  // Only connectors of a Signal2<A, B> reach this emission.
  void Deliver(ConnectorBaseImpl& connector) override {
    static_cast<ConnectorBase2<A, B>&>(connector).Invoke(_first, _second);
  }

 private:
  // Both values are copied once at construction and shared by every call this emission makes.
  A _first;
  B _second;
};

#endif
