/*
 * Emits without arguments by handing a newly allocated Emission to the signal's connection list.
 */
#ifndef BRELLOW_SHARED_QELTHREAD_SIGNAL0_H
#define BRELLOW_SHARED_QELTHREAD_SIGNAL0_H

#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/Emission.h"
#include "Shared/QelThread/Signal.h"

// A signal without arguments.
class Signal0 : public Signal {
 public:
  void Emit() { GetConnectorRefList()->emitSignal(*new Emission()); }
};

#endif
