#include "Shared/QelThread/EmissionBase.h"

#include "Shared/QelBase/QelTrace.h"

EmissionBase::~EmissionBase() { QEL_ASSERT(_refCount == 0); }

void EmissionBase::AddReference() {
  QEL_ASSERT(_refCount >= 0);
  _refCount += 1;
}

int EmissionBase::RemoveReference() {
  QEL_ASSERT(_refCount > 0);
  _refCount -= 1;
  return _refCount;
}
