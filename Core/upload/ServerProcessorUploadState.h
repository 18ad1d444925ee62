#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADSTATE_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADSTATE_H

#include "Core/upload/ServerProcessorWyreformUpload.h"

namespace wireless_pellis_zephrin {
class UploadResponse;
}

// Tells the service the client's upload state (started or stopped) and asks
// for the client state, whose reply carries the account's limits, counts
// and override values. Producers queue a KorvaneWyreformWrapper holding an
// UpdateUploadStateRequest or a ClientStateRequest with QueueTask, without
// waiting: a full queue refuses the request.
class ServerProcessorUploadState : public ServerProcessorWyreformUpload {
 public:
  static const int kMaxQueuedTasks = 1024;

  ServerProcessorUploadState();
  // Logs the queue statistics.
  ~ServerProcessorUploadState() override;

 protected:
  // A reply of status 200 is never sent again, whatever it says.
  bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) override;
  // Stores what a client-state reply carries.
  bool handleClientStateResponse(const wireless_pellis_zephrin::UploadResponse& uploadResponse);
};

#endif
