// Replies of the resumable upload service: any bytes are read or refused,
// never thrown on; a refused reply leaves a reason, and only a reply with
// exactly one field transfer carries a transfer's fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/upload/DoxelReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  DoxelReply reply;
  std::string error;
  if (!DoxelReply::Parse(body, &reply, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  if (reply.transferCount != 1 && (!reply.status.empty() || reply.bytesTransferred != 0 || !reply.putUrl.empty())) {
    abort();
  }
  if (reply.hasError && (!reply.state.empty() || reply.transferCount != 0)) abort();
  return 0;
}
