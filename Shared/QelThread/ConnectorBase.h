#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORBASE_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORBASE_H

#include "Shared/QelThread/ConnectorBaseImpl.h"

// A connector of a signal without arguments.
class ConnectorBase : public ConnectorBaseImpl {
 public:
  using ConnectorBaseImpl::ConnectorBaseImpl;
  virtual void Invoke() = 0;
};

#endif
