#ifndef BRELLOW_APP_RECORDS_FAILUREREPORTENTRY_H
#define BRELLOW_APP_RECORDS_FAILUREREPORTENTRY_H

#include "Shared/QelEncoding/QelUtf8String.h"

#include <cstdint>

// One file of the failure report: what failed, why, and when.
struct FailureReportEntry {
  FailureReportEntry(const QelUtf8String& entryText, int32_t entryCode, int64_t entryTime)
      : text(entryText), code(entryCode), time(entryTime) {}

  // The file handle of an upload, the absolute path of a scan failure, or
  // the description of a download.
  QelUtf8String text;
  // The FileTransferStatus, or the XFileErrorReason of a scan failure.
  int32_t code;
  // Seconds since the epoch of the file's last status change (of the row's
  // last change when the status never changed); 0 for scan failures and
  // downloads.
  int64_t time;
};

#endif
