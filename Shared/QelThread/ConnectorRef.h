#ifndef QEL_CONNECTOR_REF_H
#define QEL_CONNECTOR_REF_H

#include "Shared/QelBase/QelTrace.h"

#include <atomic>

class ConnectorBaseImpl;
class ConnectorRefList;

// The link between a signal's list and one connector. It outlives its
// connector while calls to it are still queued, so that those calls can see
// the receiver is gone. Every field changes under the list's mutex; the
// connector is read without it by the call that runs on the receiver's loop.
struct ConnectorRef {
  ConnectorRef(ConnectorRefList* list, ConnectorBaseImpl* connector)
      : _list(list), _connector(connector), _queueCount(0) {}
  ~ConnectorRef() { QEL_ASSERT(!_connector && _queueCount == 0); }
  ConnectorRef(const ConnectorRef&) = delete;
  ConnectorRef& operator=(const ConnectorRef&) = delete;

  void MarkEnqueued() {
    QEL_ASSERT(_queueCount >= 0);
    _queueCount += 1;
  }

  ConnectorRefList* _list;
  std::atomic<ConnectorBaseImpl*> _connector;
  int _queueCount;
};

#endif
