#ifndef BRELLOW_SHARED_QELTHREAD_SIGNAL1_H
#define BRELLOW_SHARED_QELTHREAD_SIGNAL1_H

#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/Emission1.h"
#include "Shared/QelThread/Signal.h"

// A signal with one argument, copied once per emission.
template <class A>
class Signal1 : public Signal {
 public:
  void Emit(const A& argument) { GetConnectorRefList()->emitSignal(*new Emission1<A>(argument)); }
};

#endif
