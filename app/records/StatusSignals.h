#ifndef BRELLOW_APP_RECORDS_STATUSSIGNALS_H
#define BRELLOW_APP_RECORDS_STATUSSIGNALS_H

#include <string>

#include "Shared/QelEncoding/QelFilePath.h"

// The step of a file's processing that might end the program: each one is
// recorded before it starts and cleared when it ends, so a file that keeps
// crashing is set aside.
enum ProcessingAttemptType {
  PROCESSING_ATTEMPT_PARSE = 0,
  PROCESSING_ATTEMPT_UPLOAD_SAMPLE = 1,
  PROCESSING_ATTEMPT_UPLOAD_TRACK = 2
};

// The records that travel with the engine's status signals between threads.
namespace StatusSignals {

// One processing attempt that starts or ends.
struct ProcessingAttemptParameters {
  std::string md5Hash;
  QelFilePath path;
  ProcessingAttemptType type = PROCESSING_ATTEMPT_PARSE;
};

}  // namespace StatusSignals

#endif
