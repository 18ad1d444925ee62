#include "Shared/QelThread/ConnectorRefList.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/ConnectorBaseImpl.h"
#include "Shared/QelThread/ConnectorCall.h"
#include "Shared/QelThread/ConnectorRef.h"
#include "Shared/QelThread/EmissionBase.h"
#include "Shared/QelThread/EventLoopInterface.h"
#include "Shared/QelThread/QelMutexLock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// While a thread queues calls under a list's mutex, a loop may destroy a call
// at once (the oldest on overflow, or the new one after shutdown), and that
// call may belong to another signal. Taking that list's mutex there would
// nest two lists' mutexes in an order another emitter can reverse, so such
// releases wait until the emitting thread holds no list mutex. One entry
// holds a record or an emission.
struct DeferredRelease {
  ConnectorRef* record;
  EmissionBase* emission;
};

thread_local int tQueueingDepth = 0;
thread_local std::vector<DeferredRelease> tDeferredReleases;

}  // namespace

ConnectorRefList* ConnectorRefList::Create() { return new ConnectorRefList(); }

ConnectorRefList::ConnectorRefList() : _hasSignal(true), _mutex(QelMutex::kRecursive) {}

ConnectorRefList::~ConnectorRefList() { QEL_ASSERT(_connectorRefs.size() == 0); }

void ConnectorRefList::emitSignal(EmissionBase& emission) {
  std::vector<ConnectorCall*> directCalls;
  {
    QelMutexLock lock(_mutex);
    QEL_ASSERT(_hasSignal);
    tQueueingDepth += 1;
    emission.ReserveCalls(_connectorRefs.size());
    for (ConnectorRef* record : _connectorRefs) {
      ConnectorBaseImpl* connector = record->_connector.load();
      if (!connector) continue;
      ConnectorCall* call = emission.MakeCall(record);
      record->MarkEnqueued();
      // Queued while the mutex is held: a receiver disconnects under it, so
      // its loop is still alive here.
      if (EventLoopInterface* loop = connector->GetEventLoop()) {
        loop->QueueCallable(call);
      } else {
        directCalls.push_back(call);
      }
    }
    tQueueingDepth -= 1;
  }
  if (emission.RemoveReference() == 0) delete &emission;

  if (tQueueingDepth == 0) ReleaseDeferred();

  for (ConnectorCall* call : directCalls) {
    call->Execute();
    delete call;
  }
}

void ConnectorRefList::ReleaseDeferred() {
  if (tDeferredReleases.empty()) return;
  std::vector<DeferredRelease> deferred;
  deferred.swap(tDeferredReleases);
  for (const DeferredRelease& release : deferred) {
    if (release.record) ReleaseRecord(release.record);
    if (release.emission) ReleaseEmission(release.emission);
  }
}

void ConnectorRefList::AddConnector(ConnectorBaseImpl* connector) {
  QelMutexLock lock(_mutex);
  auto* record = new ConnectorRef(this, connector);
  connector->SetConnectorRef(record);
  _connectorRefs.push_back(record);
}

void ConnectorRefList::RemoveConnector(ConnectorBaseImpl* connector) {
  bool orphaned = false;
  {
    QelMutexLock lock(_mutex);
    ConnectorRef* record = connector->GetConnectorRef();
    if (!record) return;
    if (record->MarkDetached()) {
      _connectorRefs.remove(record);
      delete record;
      orphaned = IsOrphaned();
    }
  }
  if (orphaned) delete this;
}

void ConnectorRefList::RemoveSignal() {
  bool orphaned = false;
  {
    QelMutexLock lock(_mutex);
    QEL_ASSERT(_hasSignal);
    _hasSignal = false;
    orphaned = IsOrphaned();
  }
  if (orphaned) delete this;
}

void ConnectorRefList::ReleaseRecord(ConnectorRef* record) {
  if (tQueueingDepth > 0) {
    tDeferredReleases.push_back(DeferredRelease{record, nullptr});
    return;
  }
  if (record->MarkDequeued()) record->_list->DeleteRecord(record);
}

void ConnectorRefList::ReleaseEmission(EmissionBase* emission) {
  if (tQueueingDepth > 0) {
    tDeferredReleases.push_back(DeferredRelease{nullptr, emission});
    return;
  }
  // The arguments are destroyed on the thread that ends the last call.
  if (emission->RemoveReference() == 0) delete emission;
}

void ConnectorRefList::DeleteRecord(ConnectorRef* record) {
  bool orphaned = false;
  {
    QelMutexLock lock(_mutex);
    _connectorRefs.remove(record);
    delete record;
    orphaned = IsOrphaned();
  }
  if (orphaned) delete this;
}
