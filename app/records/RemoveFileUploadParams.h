#ifndef BRELLOW_APP_RECORDS_REMOVEFILEUPLOADPARAMS_H
#define BRELLOW_APP_RECORDS_REMOVEFILEUPLOADPARAMS_H

#include "app/records/XFileTypes.h"

namespace StatusSignals {

// The end of one upload thread's work on a file.
struct RemoveFileUploadParams {
  // The uploading thread, as pthread_self gives it.
  unsigned long threadId = 0;
  // No further attempt will be made for the file; always set with success.
  bool fileDone = false;
  bool success = false;
  FileTransferStatus status = XFILE_READY_TO_UPLOAD;
};

}  // namespace StatusSignals

#endif
