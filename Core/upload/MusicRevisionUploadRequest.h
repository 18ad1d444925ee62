#ifndef BRELLOW_CORE_UPLOAD_MUSICREVISIONUPLOADREQUEST_H
#define BRELLOW_CORE_UPLOAD_MUSICREVISIONUPLOADREQUEST_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

// One revision handed to the upload pipeline: to the upload-requests
// processor to send its metadata, then to the music revision processor to
// queue its audio uploads.
class MusicRevisionUploadRequest : public ProcessorWithTaskQueue::TaskState {
 public:
  explicit MusicRevisionUploadRequest(int revisionNumber) : revision(revisionNumber) {}

  int revision;
};

#endif
