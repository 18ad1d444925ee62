#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORREF_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORREF_H

#include "Shared/QelBase/QelTrace.h"

#include <atomic>

class ConnectorBaseImpl;
class ConnectorRefList;

// The link between a signal's list and one connector. It outlives its
// connector while calls to it are still queued, so that those calls can see
// the receiver is gone. It is created, linked and unlinked under the list's
// mutex; a call that ends takes its count back without that mutex, and only
// the end of the last call to a receiver that is gone needs the mutex again,
// to unlink and delete the record. The connector is read without the mutex
// by the call that runs on the receiver's loop.
struct ConnectorRef {
  ConnectorRef(ConnectorRefList* list, ConnectorBaseImpl* connector)
      : _list(list), _connector(connector), _state(0) {}
  ~ConnectorRef() { QEL_ASSERT(!_connector && QueueCount() == 0); }
  ConnectorRef(const ConnectorRef&) = delete;
  ConnectorRef& operator=(const ConnectorRef&) = delete;

  // Calls that point to this record and are not yet destroyed.
  int QueueCount() const { return static_cast<int>(_state.load(std::memory_order_relaxed) >> 1); }

  // One more call; under the list's mutex, while the connector is attached.
  void MarkEnqueued() {
    QEL_ASSERT(QueueCount() >= 0);
    _state.fetch_add(2, std::memory_order_relaxed);
  }

  // One call fewer. True when that was the last call and the connector is
  // gone: the caller then unlinks and deletes the record.
  bool MarkDequeued() {
    unsigned previous = _state.fetch_sub(2, std::memory_order_acq_rel);
    QEL_ASSERT((previous >> 1) > 0);
    return previous == (2u | kDetached);
  }

  // The connector goes, under the list's mutex. True when no call is left:
  // the caller then unlinks and deletes the record at once.
  bool MarkDetached() {
    _connector.store(nullptr);
    return (_state.fetch_or(kDetached, std::memory_order_acq_rel) >> 1) == 0;
  }

  ConnectorRefList* _list;
  std::atomic<ConnectorBaseImpl*> _connector;

 private:
  // The queue count times two, plus kDetached once the connector is gone:
  // one word, so exactly one of the last call and the disconnection sees
  // both happen and deletes the record.
  static constexpr unsigned kDetached = 1;
  std::atomic<unsigned> _state;
};

#endif
