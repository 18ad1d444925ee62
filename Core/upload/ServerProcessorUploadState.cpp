#include "Core/upload/ServerProcessorUploadState.h"

#include "Core/ClientStateValues.h"
#include "Shared/QelBase/QelTrace.h"
#include "messages/upload.pb.h"

using wireless_pellis_zephrin::UploadResponse;

ServerProcessorUploadState::ServerProcessorUploadState()
    : ServerProcessorWyreformUpload("ServerProcessorUploadState", 1, kMaxQueuedTasks) {}

ServerProcessorUploadState::~ServerProcessorUploadState() { logQueueStatistics("Queued"); }

bool ServerProcessorUploadState::handleWyreformResponse(KorvaneWyreformWrapper*, const char* data, int length, int) {
  UploadResponse uploadResponse;
  // A pause the service orders is waited out there; the service has the
  // request already, so it is not sent again.
  handleCommonResponse(data, length, uploadResponse);
  // A reply that does not parse is left empty by the common handling and
  // carries no type: nothing of it is stored.
  if (uploadResponse.has_response_type() && uploadResponse.response_type() == UploadResponse::CLIENT_STATE_RESPONSE)
    handleClientStateResponse(uploadResponse);
  return false;
}

bool ServerProcessorUploadState::handleClientStateResponse(const UploadResponse& uploadResponse) {
  QEL_ASSERT(uploadResponse.response_type() == UploadResponse::CLIENT_STATE_RESPONSE);
  ClientStateValues::Store(uploadResponse.clientstate_response());
  return false;
}
