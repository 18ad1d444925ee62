/*
 * An emission of a signal without arguments: delivering it only invokes the receiver's connector,
 * with nothing to pass.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_EMISSION_H
#define BRELLOW_SHARED_QELTHREAD_EMISSION_H

#include "Shared/QelThread/ConnectorBase.h"
#include "Shared/QelThread/EmissionBase.h"

class Emission : public EmissionBase {
 public:
  void Deliver(ConnectorBaseImpl& connector) override {
    static_cast<ConnectorBase&>(connector).Invoke();
  }
};

#endif
