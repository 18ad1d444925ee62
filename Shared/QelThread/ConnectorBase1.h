#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORBASE1_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORBASE1_H

#include "Shared/QelThread/ConnectorBaseImpl.h"

// A connector of a signal with one argument.
template <class A>
class ConnectorBase1 : public ConnectorBaseImpl {
 public:
  using ConnectorBaseImpl::ConnectorBaseImpl;
  virtual void Invoke(const A& argument) = 0;
};

#endif
