#ifndef BRELLOW_APP_RECORDS_FAILUREREPORTPARAMETERS_H
#define BRELLOW_APP_RECORDS_FAILUREREPORTPARAMETERS_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelThread/PThreadTimedSemaphore.h"
#include "app/records/FailureReportEntry.h"

#include <map>
#include <vector>

namespace StatusSignals {

// The troubleshooter's request for a failure report: the user interface
// names the file and labels every status and reason it wants reported; the
// engine fills in the counts and files and posts `done`. Both sides hold a
// reference; the one that drops the last deletes the record.
class FailureReportParameters {
 public:
  FailureReportParameters();
  ~FailureReportParameters();
  FailureReportParameters(const FailureReportParameters&) = delete;
  FailureReportParameters& operator=(const FailureReportParameters&) = delete;

  // Where the full lists are written as well; empty for no file.
  QelFilePath reportPath;
  // Lines "label: count" per scan-failure reason and per transfer status of
  // the current batch that has files; per status of earlier batches; per
  // download result.
  QelUtf8String lastUploadSummary;
  QelUtf8String previousUploadsSummary;
  QelUtf8String downloadSummary;
  // By FileTransferStatus, reported in ascending order.
  std::map<int, QelUtf8String> statusLabels;
  std::vector<FailureReportEntry> lastUploadFailures;
  std::vector<FailureReportEntry> previousUploadFailures;
  std::vector<FailureReportEntry> downloadFailures;
  // By XFileErrorReason, reported in ascending order.
  std::map<int, QelUtf8String> reasonLabels;
  std::vector<FailureReportEntry> scanFailures;
  // Posted once by the engine when the record is filled.
  PThreadTimedSemaphore done;
  // Guarded by the engine's process-wide failure-report mutex.
  int refCount;
};

}  // namespace StatusSignals

#endif
