#ifndef QEL_CONNECTOR_CALL_H
#define QEL_CONNECTOR_CALL_H

#include "Shared/QelThread/Callable.h"

struct ConnectorRef;
class EmissionBase;

// One delivery of one emission to one receiver, queued on the receiver's
// loop. Destroying it, run or unrun, releases its hold on both.
class ConnectorCall : public Callable {
 public:
  ConnectorCall(ConnectorRef* connectorRef, EmissionBase* emission)
      : _connectorRef(connectorRef), _emission(emission) {}
  ~ConnectorCall() override;

  // Does nothing when the receiver disconnected after the call was queued.
  void Execute() override;

  ConnectorRef* GetConnectorRef() const { return _connectorRef; }
  EmissionBase* GetEmission() const { return _emission; }

 private:
  ConnectorRef* _connectorRef;
  EmissionBase* _emission;
};

#endif
