#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORWYREFORMUPLOAD_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORWYREFORMUPLOAD_H

#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Shared/QelThread/ProcessorWithTaskQueue.h"

#include <string>

namespace wireless_pellis_zephrin {
class UploadResponse;
}

// The base of the task-queue processors that post one serialised request of
// the upload protocol per task (KorvaneWyreformWrapper) and read the one
// UploadResponse it gets. It owns the send-and-retry loop with its jittered
// exponential back-off and applies the client policy that any reply may
// carry; each subclass decides, per reply, whether to send the same request
// again.
class ServerProcessorWyreformUpload : public ProcessorWithTaskQueue {
 public:
  // A request is sent at most this many times.
  static constexpr int kMaxSends = 100;
  // Both directions pause this long when the service orders an abort.
  static constexpr int kAbortPauseSeconds = 60;

  ServerProcessorWyreformUpload(const std::string& name, int threadsCount, int maxPendingQueue);

 protected:
  // Sends the task without a bandwidth share.
  void ProcessTask(TaskState* task) override;

  // Posts the task's request to its url with "?version=1" until the reply's
  // handler is content, the retries run out, the exchange fails or the
  // processor shuts down; then deletes the task.
  void processWyreformMessage(KorvaneWyreformWrapper* task, int bandwidthPriority);

  // Parses a reply into `response` and applies its client policy: an
  // abort, the service's caps and pauses, and its feature switches. True
  // when the service paused uploads and the pause was waited out, so the
  // request is to be sent again. Subclasses call it first. A reply that does
  // not parse leaves `response` empty (without its required type).
  bool handleCommonResponse(const char* data, int length, wireless_pellis_zephrin::UploadResponse& response);

  // Called with the body of every reply of status 200 (except the last
  // allowed one); true sends the same request again after the back-off.
  virtual bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) = 0;

  // Waits `seconds` (a back-off or a service pause) or until shutdown is
  // ordered; true when it was.
  virtual bool waitOrShutdown(int seconds);

  // The queue statistics line of a subclass's destructor: `lead` names it,
  // e.g. "ServerProcessorRequestJobs::~ServerProcessorRequestJobs(): queued",
  // followed by " task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f".
  void logQueueStatistics(const char* lead);
};

#endif
