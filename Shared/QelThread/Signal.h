#ifndef BRELLOW_SHARED_QELTHREAD_SIGNAL_H
#define BRELLOW_SHARED_QELTHREAD_SIGNAL_H

class ConnectorRefList;
class EventLoopInterface;

// The base of the signal objects: it holds the signal's connection list,
// which outlives the object while connectors or queued calls still use it.
class Signal {
 public:
  // Set once, by engine initialisation; receivers that are neither
  // processors nor widgets connect with it.
  static void SetGeneralProcessor(EventLoopInterface* loop);
  static EventLoopInterface* GetGeneralProcessor();

  ConnectorRefList* GetConnectorRefList() const { return _connectorRefList; }

 protected:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

 private:
  ConnectorRefList* _connectorRefList;
};

#endif
