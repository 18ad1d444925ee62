/*
 * An emission carrying one argument, which it hands to each receiver's connector when a call is
 * delivered.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_EMISSION1_H
#define BRELLOW_SHARED_QELTHREAD_EMISSION1_H

#include "Shared/QelThread/ConnectorBase1.h"
#include "Shared/QelThread/EmissionBase.h"

template <class A>
class Emission1 : public EmissionBase {
 public:
  explicit Emission1(const A& argument) : _argument(argument) {}

  // Only connectors of a Signal1<A> reach this emission.
  void Deliver(ConnectorBaseImpl& connector) override {
    static_cast<ConnectorBase1<A>&>(connector).Invoke(_argument);
  }

 private:
  // Copied once from the emitter's value and read by every call this emission makes.
  A _argument;
};

#endif
