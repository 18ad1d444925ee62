#ifndef BRELLOW_SHARED_QELTHREAD_SIGNAL2_H
#define BRELLOW_SHARED_QELTHREAD_SIGNAL2_H

#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/Emission2.h"
#include "Shared/QelThread/Signal.h"

// A signal with two arguments, copied once per emission.
template <class A, class B>
class Signal2 : public Signal {
 public:
  void Emit(const A& first, const B& second) {
    GetConnectorRefList()->emitSignal(*new Emission2<A, B>(first, second));
  }
};

#endif
