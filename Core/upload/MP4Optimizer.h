#ifndef BRELLOW_CORE_UPLOAD_MP4OPTIMIZER_H
#define BRELLOW_CORE_UPLOAD_MP4OPTIMIZER_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>

// Writes the copy of an M4A file that an upload sends: its metadata before
// the media data, so the service can take the file in while it streams.
// The copy lies in the database folder under a name of its own, so two
// uploads of files with one name never share it; the stream that serves the
// copy removes it, and copies a crash left behind go at the next start.
class MP4Optimizer {
 public:
  explicit MP4Optimizer(const QelFilePath& source);
  virtual ~MP4Optimizer();
  MP4Optimizer(const MP4Optimizer&) = delete;
  MP4Optimizer& operator=(const MP4Optimizer&) = delete;

  // Writes the copy and gives its path; false, leaving no copy behind, when
  // it cannot be made.
  bool Optimize(QelFilePath& copyPath);
  // The size of the copy; 0 until Optimize succeeded.
  size_t GetOptimizedFileSize() const { return _optimizedSize; }

  // Removes the copies left in `databaseFolder` by a run that ended before
  // their uploads did.
  static void RemoveLeftoverCopies(const QelFilePath& databaseFolder);

 private:
  QelFilePath _sourcePath;
  size_t _optimizedSize = 0;
};

#endif
