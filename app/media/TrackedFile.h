#ifndef BRELLOW_APP_MEDIA_TRACKEDFILE_H
#define BRELLOW_APP_MEDIA_TRACKEDFILE_H

#include <cstdio>
#include <memory>

#include "Shared/QelPort/QelPortCpp.h"

// A file opened through the port layer's tracked open, closed (and dropped
// from the registry) when it goes out of scope.
struct TrackedFileCloser {
  void operator()(FILE* file) const { CloseTrackedFile(file, true); }
};
using TrackedFile = std::unique_ptr<FILE, TrackedFileCloser>;

inline TrackedFile OpenTrackedForReading(const QelFilePath& path) {
  return TrackedFile(OpenTrackedFile(path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT));
}

#endif
