#ifndef BRELLOW_APP_RECORDS_STATUSSIGNALS_H
#define BRELLOW_APP_RECORDS_STATUSSIGNALS_H

#include <string>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/ProcessingAttemptType.h"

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
