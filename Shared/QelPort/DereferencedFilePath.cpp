/*
 * Resolves the given path through any installed hook when built, and tells that hook to release it
 * when destroyed.
 */
#include "Shared/QelPort/DereferencedFilePath.h"

#include "Shared/QelPort/QelPortCpp.h"

DereferencedFilePath::DereferencedFilePath(const QelUtf8String& path, bool releaseFlag)
    : _originalPath(path), _releaseFlag(releaseFlag) {
  _Port_DereferenceFilePath(_originalPath, &_dereferencedPath);
}

DereferencedFilePath::~DereferencedFilePath() { _Port_ReleaseDereferencedFilePath(this, _releaseFlag); }
