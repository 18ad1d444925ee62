#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORBASEIMPL_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORBASEIMPL_H

#include "Shared/QelThread/Connector.h"

struct ConnectorRef;
class EventLoopInterface;

// A connector's link to its signal's list and to the receiver's loop (null
// for a receiver that is called on the emitting thread). A receiver
// disconnects on its own loop's thread, or after that loop has stopped.
class ConnectorBaseImpl : public Connector {
 public:
  explicit ConnectorBaseImpl(EventLoopInterface* eventLoop);
  ~ConnectorBaseImpl() override;

  bool IsConnected() override { return _connectorRef != nullptr; }
  void Disconnect() override { ReleaseConnectorRef(); }

  void ReleaseConnectorRef();
  void SetConnectorRef(ConnectorRef* connectorRef);
  ConnectorRef* GetConnectorRef() const { return _connectorRef; }
  EventLoopInterface* GetEventLoop() const { return _eventLoop; }

 private:
  EventLoopInterface* _eventLoop;
  ConnectorRef* _connectorRef;
};

#endif
