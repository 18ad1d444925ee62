#include "app/records/FailureReportShare.h"

#include "app/records/FailureReportReferences.h"

#include <utility>

namespace StatusSignals {

FailureReportShare::FailureReportShare(FailureReportParameters* record) : _record(record) {
  if (_record != nullptr) FailureReportReferences::Add(*_record);
}

FailureReportShare::FailureReportShare(const FailureReportShare& other) : FailureReportShare(other._record) {}

FailureReportShare& FailureReportShare::operator=(const FailureReportShare& other) {
  // The new reference is taken before the old one is dropped, so that
  // assigning a share of the same record never lets the record go.
  FailureReportShare taken(other);
  std::swap(_record, taken._record);
  return *this;
}

FailureReportShare::~FailureReportShare() {
  if (_record != nullptr) FailureReportReferences::Release(_record);
}

}  // namespace StatusSignals
