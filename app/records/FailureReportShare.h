#ifndef BRELLOW_APP_RECORDS_FAILUREREPORTSHARE_H
#define BRELLOW_APP_RECORDS_FAILUREREPORTSHARE_H

namespace StatusSignals {

class FailureReportParameters;

// One holder's reference to a failure-report record, as the request signal
// carries it. Each copy holds a reference of its own and drops it when
// destroyed, so a request that no one receives, or that a stopping engine
// discards unrun, gives its reference back instead of leaking the record,
// and the record goes with the last reference, whichever thread drops it.
class FailureReportShare {
 public:
  FailureReportShare() : _record(nullptr) {}
  // Takes a new reference to `record` (null: a share of nothing).
  explicit FailureReportShare(FailureReportParameters* record);
  FailureReportShare(const FailureReportShare& other);
  FailureReportShare& operator=(const FailureReportShare& other);
  ~FailureReportShare();

  FailureReportParameters* Get() const { return _record; }

 private:
  FailureReportParameters* _record;
};

}  // namespace StatusSignals

#endif
