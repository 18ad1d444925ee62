// The service's replies as the program reads them: the upload service's
// envelope (authorisation, client state with its override values, metadata
// and sample answers, jobs) and the export listing of the download service.
#include <cstdint>

#include "fuzz/MessageChecks.h"
#include "messages/download.pb.h"
#include "messages/upload.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wireless_pellis_zephrin::UploadResponse upload;
  CheckMessageParse(&upload, data, size, true);
  wireless_pellis_zephrin::GetTracksToExportResponse exportPage;
  CheckMessageParse(&exportPage, data, size, true);
  return 0;
}
