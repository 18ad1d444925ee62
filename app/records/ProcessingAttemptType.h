#ifndef BRELLOW_APP_RECORDS_PROCESSINGATTEMPTTYPE_H
#define BRELLOW_APP_RECORDS_PROCESSINGATTEMPTTYPE_H

// The risky steps over a user's file whose start and completion are
// recorded, so that a file whose processing ended the program is set aside
// at the next start. The values are stored in "ServerDatabase.db".
enum ProcessingAttemptType {
  PROCESSING_ATTEMPT_PARSE = 0,
  PROCESSING_ATTEMPT_UPLOAD_SAMPLE = 1,
  PROCESSING_ATTEMPT_UPLOAD_TRACK = 2
};

#endif
