#ifndef BRELLOW_APP_RECORDS_FAILUREREPORTREFERENCES_H
#define BRELLOW_APP_RECORDS_FAILUREREPORTREFERENCES_H

namespace StatusSignals {
class FailureReportParameters;
}

// The references to a failure-report record, which the user interface and
// the server processor share across threads. Both take and drop theirs
// under one process-wide mutex; the holder that drops the last deletes the
// record.
class FailureReportReferences {
 public:
  static void Add(StatusSignals::FailureReportParameters& record);
  // The record is deleted when this was its last reference.
  static void Release(StatusSignals::FailureReportParameters* record);
};

#endif
