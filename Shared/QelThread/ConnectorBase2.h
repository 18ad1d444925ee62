#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORBASE2_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORBASE2_H

#include "Shared/QelThread/ConnectorBaseImpl.h"

// A connector of a signal with two arguments.
template <class A, class B>
class ConnectorBase2 : public ConnectorBaseImpl {
 public:
  using ConnectorBaseImpl::ConnectorBaseImpl;
  virtual void Invoke(const A& first, const B& second) = 0;
};

#endif
