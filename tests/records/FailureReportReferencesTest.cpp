#include "app/records/FailureReportReferences.h"
#include "app/records/FailureReportParameters.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The user interface and the engine drop their references on their own
// threads; the record goes exactly once, with the last one.
TEST(FailureReportReferencesTest, TheLastReferenceDeletesTheRecord) {
  TraceCapture capture;
  for (int round = 0; round < 100; ++round) {
    auto* record = new StatusSignals::FailureReportParameters();
    FailureReportReferences::Add(*record);
    std::vector<std::thread> holders;
    for (int holder = 0; holder < 2; ++holder)
      holders.emplace_back([record] { FailureReportReferences::Release(record); });
    for (std::thread& holder : holders) holder.join();
  }
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 100u);
}

}  // namespace
