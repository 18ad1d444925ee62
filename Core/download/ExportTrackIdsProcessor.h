#ifndef BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSPROCESSOR_H
#define BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSPROCESSOR_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "app/records/XFileTypes.h"

#include <cstdint>

class ExportTrackIdsRequest;
class FileServer;

// Lists the user's tracks in the service, page by page, into the download
// queue of the file database, where the download queue processor picks
// them up while later pages still arrive. Each kind of listing (all tracks,
// purchases) keeps the service's marker, so an incremental listing asks
// only for what changed since. A listing that cannot finish fails the
// download: "DownloadListingFailed" is set until the next listing starts,
// and the failure report lists it. So does a page that still fails after
// kPageAttempts attempts, however its failures may pass later: a listing
// retried for good would keep the download looking under way.
class ExportTrackIdsProcessor : public ProcessorWithTaskQueue {
 public:
  // The description of a failed listing among the failed downloads.
  static const char kListingDescription[];
  // Attempts at one page, with the back-off between them: with the usual
  // delays the last comes a minute or so after the first.
  static const int kPageAttempts = 5;

  // `pageAttempts`: the attempts at one page before the listing fails.
  explicit ExportTrackIdsProcessor(FileServer& fileServer, int pageAttempts = kPageAttempts);
  // Logs the queue statistics.
  ~ExportTrackIdsProcessor() override;

 protected:
  void ProcessTask(TaskState* task) override;

 private:
  void processExportTrackIdsRequest(const ExportTrackIdsRequest& request);
  // Ends the listing as failed with `outcome`; `marker` is the kind's
  // marker the listing started from.
  void failListing(bool purchasesOnly, int64_t marker, FileTransferStatus outcome);

  FileServer& _fileServer;
  const int _pageAttempts;
};

#endif
