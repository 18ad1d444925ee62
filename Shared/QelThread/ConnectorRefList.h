#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORREFLIST_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORREFLIST_H

#include "Shared/QelThread/QelMutex.h"

#include <list>

class ConnectorBaseImpl;
class EmissionBase;
struct ConnectorRef;

// The connections of one signal. Either side may go away at any time: the
// list outlives its signal object until the last connector is gone and the
// last queued call destroyed, and then deletes itself.
class ConnectorRefList {
 public:
  static ConnectorRefList* Create();

  // Queues a call on each connected receiver's loop, then runs the calls of
  // loop-less receivers on this thread once the mutex is released. Takes
  // the emitter's reference to the emission.
  void emitSignal(EmissionBase& emission);

  void AddConnector(ConnectorBaseImpl* connector);
  void RemoveConnector(ConnectorBaseImpl* connector);
  // Called once, by the signal object's destructor.
  void RemoveSignal();
  // A call's hold on its receiver's record, given back by the call's
  // destructor; and its hold on its emission, given back with its memory.
  // Neither takes a list's mutex unless the record must go.
  static void ReleaseRecord(ConnectorRef* record);
  static void ReleaseEmission(EmissionBase* emission);

 protected:
  // Only through the self-deletion above.
  virtual ~ConnectorRefList();

 private:
  ConnectorRefList();
  ConnectorRefList(const ConnectorRefList&) = delete;
  ConnectorRefList& operator=(const ConnectorRefList&) = delete;

  // Unlinks and deletes a record whose connector and calls are all gone.
  void DeleteRecord(ConnectorRef* record);
  static void ReleaseDeferred();
  bool IsOrphaned() const { return !_hasSignal && _connectorRefs.empty(); }

  bool _hasSignal;
  std::list<ConnectorRef*> _connectorRefs;
  QelMutex _mutex;
};

#endif
