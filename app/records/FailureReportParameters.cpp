/*
 * Builds and tears down the shared failure-report record, tracing both.
 */
#include "app/records/FailureReportParameters.h"

#include "Shared/QelBase/QelTrace.h"

namespace StatusSignals {

// The count starts at one, for the creator's own reference.
FailureReportParameters::FailureReportParameters() : refCount(1) {
  QEL_TRACE(QEL_TRACE_DEBUG, "FailureReportParameters()");
}

FailureReportParameters::~FailureReportParameters() { QEL_TRACE(QEL_TRACE_DEBUG, "~FailureReportParameters()"); }

}  // namespace StatusSignals
