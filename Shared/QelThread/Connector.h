#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTOR_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTOR_H

// What a receiver sees of one of its connections.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual bool IsConnected() = 0;
  // Calls still queued for the receiver do nothing once it has disconnected.
  virtual void Disconnect() = 0;
};

#endif
