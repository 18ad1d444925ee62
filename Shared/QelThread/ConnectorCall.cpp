#include "Shared/QelThread/ConnectorCall.h"

#include "Shared/QelThread/ConnectorRef.h"
#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/EmissionBase.h"

#include <new>

namespace {

// A place in an emission's block: the emission, kept outside the call so
// that it can still be read once the call is destroyed, and the call.
struct CallPlace {
  EmissionBase* emission;
  alignas(ConnectorCall) unsigned char call[sizeof(ConnectorCall)];
};

CallPlace* PlaceOf(void* call) {
  return reinterpret_cast<CallPlace*>(static_cast<unsigned char*>(call) - offsetof(CallPlace, call));
}

}  // namespace

ConnectorCall::~ConnectorCall() { ConnectorRefList::ReleaseRecord(_connectorRef); }

void ConnectorCall::Execute() {
  ConnectorBaseImpl* connector = _connectorRef->_connector.load();
  if (connector) _emission->Deliver(*connector);
}

void* ConnectorCall::AllocateBlock(size_t count) { return new CallPlace[count]; }

void ConnectorCall::FreeBlock(void* block) { delete[] static_cast<CallPlace*>(block); }

ConnectorCall* ConnectorCall::Place(void* block, size_t index, ConnectorRef* connectorRef,
                                    EmissionBase* emission) {
  CallPlace& place = static_cast<CallPlace*>(block)[index];
  place.emission = emission;
  return new (place.call) ConnectorCall(connectorRef, emission);
}

void ConnectorCall::operator delete(void* memory) {
  if (memory != nullptr) ConnectorRefList::ReleaseEmission(PlaceOf(memory)->emission);
}
