#ifndef BRELLOW_CORE_UPLOAD_MUSICUPLOADREQUEST_H
#define BRELLOW_CORE_UPLOAD_MUSICUPLOADREQUEST_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "app/records/XFile.h"

#include <memory>
#include <string>

// One track whose audio is to be uploaded.
class MusicUploadRequest : public ProcessorWithTaskQueue::TaskState {
 public:
  // Producers start with this many attempts.
  static const int kAttempts = 3;

  MusicUploadRequest(std::unique_ptr<XFile> track, int attempts, const std::string& session, const std::string& upload,
                     int retryDelay, bool doNotRematch)
      : file(std::move(track)),
        attemptsLeft(attempts),
        sessionUrl(session),
        uploadUrl(upload),
        retryDelaySeconds(retryDelay),
        trackDoNotRematch(doNotRematch) {}

  // The track's file record with its music record.
  std::unique_ptr<XFile> file;
  int attemptsLeft;
  // The session control and data addresses of an earlier attempt, or empty.
  std::string sessionUrl;
  std::string uploadUrl;
  // Base of the next retry delay.
  int retryDelaySeconds;
  // The service must not match the track again.
  bool trackDoNotRematch;
};

#endif
