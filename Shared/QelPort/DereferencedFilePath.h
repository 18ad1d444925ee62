#ifndef BRELLOW_SHARED_QELPORT_DEREFERENCEDFILEPATH_H
#define BRELLOW_SHARED_QELPORT_DEREFERENCEDFILEPATH_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"

// Holds the path to hand to a C library for as long as the library uses it;
// without a file hook that is the path itself.
class DereferencedFilePath {
 public:
  DereferencedFilePath(const QelUtf8String& path, bool releaseFlag);
  ~DereferencedFilePath();
  DereferencedFilePath(const DereferencedFilePath&) = delete;
  DereferencedFilePath& operator=(const DereferencedFilePath&) = delete;

  const QelFilePath& GetPath() const { return _dereferencedPath; }
  const QelFilePath& GetOriginalPath() const { return _originalPath; }

 private:
  QelFilePath _originalPath;
  QelFilePath _dereferencedPath;
  bool _releaseFlag;
};

#endif
