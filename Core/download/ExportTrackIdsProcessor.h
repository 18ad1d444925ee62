#ifndef BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSPROCESSOR_H
#define BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSPROCESSOR_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

class ExportTrackIdsRequest;
class FileServer;

// Lists the user's tracks in the service, page by page, into the download
// queue of the file database, where the download queue processor picks
// them up while later pages still arrive. Each kind of listing (all tracks,
// purchases) keeps the service's marker, so an incremental listing asks
// only for what changed since.
class ExportTrackIdsProcessor : public ProcessorWithTaskQueue {
 public:
  explicit ExportTrackIdsProcessor(FileServer& fileServer);
  // Logs the queue statistics.
  ~ExportTrackIdsProcessor() override;

 protected:
  void ProcessTask(TaskState* task) override;

 private:
  void processExportTrackIdsRequest(const ExportTrackIdsRequest& request);

  FileServer& _fileServer;
};

#endif
