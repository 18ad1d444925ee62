/*
 * Keeps the reference counts of failure-report records behind one file-local mutex.
 */
#include "app/records/FailureReportReferences.h"

#include "app/records/FailureReportParameters.h"

#include <mutex>

namespace {

std::mutex gReferenceMutex;

}  // namespace

void FailureReportReferences::Add(StatusSignals::FailureReportParameters& record) {
  std::lock_guard<std::mutex> lock(gReferenceMutex);
  ++record.refCount;
}

void FailureReportReferences::Release(StatusSignals::FailureReportParameters* record) {
  bool last;
  {
    std::lock_guard<std::mutex> lock(gReferenceMutex);
    // A count already at zero is not taken below zero.
    if (record->refCount > 0) --record->refCount;
    last = record->refCount == 0;
  }
  // The delete runs after the lock is released, so the record's destructor never runs under the
  // mutex.
  if (last) delete record;
}
