#include "Shared/QelThread/ConnectorCall.h"

#include "Shared/QelThread/ConnectorRef.h"
#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/EmissionBase.h"

ConnectorCall::~ConnectorCall() { _connectorRef->_list->ReleaseCall(this); }

void ConnectorCall::Execute() {
  ConnectorBaseImpl* connector = _connectorRef->_connector.load();
  if (connector) _emission->Deliver(*connector);
}
