#ifndef BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSREQUEST_H
#define BRELLOW_CORE_DOWNLOAD_EXPORTTRACKIDSREQUEST_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

// A listing of the user's tracks in the service, to be downloaded.
class ExportTrackIdsRequest : public ProcessorWithTaskQueue::TaskState {
 public:
  ExportTrackIdsRequest(bool purchasesOnlyValue, bool incrementalValue)
      : purchasesOnly(purchasesOnlyValue), incremental(incrementalValue) {}

  // Only purchased and promotional tracks.
  bool purchasesOnly;
  // Only the changes since the stored marker of that kind.
  bool incremental;
};

#endif
