/*
 * Keeps an emission's reference count and its block of calls: ReserveCalls sizes the block once,
 * and each MakeCall places the next call in it and takes a reference.
 */
#include "Shared/QelThread/EmissionBase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/ConnectorCall.h"

// The count starts at 1, the emitter's own reference.
EmissionBase::EmissionBase() : _refCount(1), _callBlock(nullptr), _callCapacity(0), _callCount(0) {}

EmissionBase::~EmissionBase() {
  QEL_ASSERT(_refCount == 0);
  ConnectorCall::FreeBlock(_callBlock);
}

void EmissionBase::AddReference() {
  int previous = _refCount.fetch_add(1, std::memory_order_relaxed);
  QEL_ASSERT(previous >= 0);
}

int EmissionBase::RemoveReference() {
  int previous = _refCount.fetch_sub(1, std::memory_order_acq_rel);
  QEL_ASSERT(previous > 0);
  return previous - 1;
}

void EmissionBase::ReserveCalls(size_t count) {
  QEL_ASSERT(_callBlock == nullptr);
  // With no receivers nothing is allocated.
  if (count == 0 || _callBlock != nullptr) return;
  _callBlock = ConnectorCall::AllocateBlock(count);
  _callCapacity = count;
}

ConnectorCall* EmissionBase::MakeCall(ConnectorRef* record) {
  QEL_ASSERT(_callCount < _callCapacity);
  AddReference();
  // Slots fill in order: the first call goes to index 0, the next to 1.
  return ConnectorCall::Place(_callBlock, _callCount++, record, this);
}
