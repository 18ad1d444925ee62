/*
 * Holds a connector's link record and its receiver's loop; destroying the connector or calling
 * Disconnect has the record's list remove the connector, then clears the link.
 */
#include "Shared/QelThread/ConnectorBaseImpl.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/ConnectorRef.h"
#include "Shared/QelThread/ConnectorRefList.h"

ConnectorBaseImpl::ConnectorBaseImpl(EventLoopInterface* eventLoop)
    : _eventLoop(eventLoop), _connectorRef(nullptr) {}

ConnectorBaseImpl::~ConnectorBaseImpl() { ReleaseConnectorRef(); }

void ConnectorBaseImpl::ReleaseConnectorRef() {
  if (!_connectorRef) return;
  _connectorRef->_list->RemoveConnector(this);
  _connectorRef = nullptr;
}

void ConnectorBaseImpl::SetConnectorRef(ConnectorRef* connectorRef) {
  // A connector may be given a link record only once.
  QEL_ASSERT(!_connectorRef);
  _connectorRef = connectorRef;
}
