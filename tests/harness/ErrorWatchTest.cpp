/*
 * Checks ErrorWatch, which fails a test for each error-level QelTrace, failed QEL_ASSERT or
 * WYREFORM_LOG ERROR that no live ExpectedErrors fragment covers. EndOfTest runs the watch's
 * end-of-test step inside EXPECT_NONFATAL_FAILURE so the failure it raises can be checked. Because
 * the records it reports are cleared, the real end-of-test step finds nothing left and the test
 * itself passes.
 */
#include "Shared/QelBase/QelTrace.h"
#include "korvane/wyreform/stubs/common.h"
#include "tests/support/ErrorWatch.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/WyreformLogCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// What the watch does at the end of a test, run here so its failures can be
// caught; the records it reports are gone afterwards.
void EndOfTest() {
  ErrorWatch watch;
  // The fresh watch is handed the running test's info, just as it would be at the real end of the
  // test.
  watch.OnTestEnd(*testing::UnitTest::GetInstance()->current_test_info());
}

TEST(ErrorWatch, AnUndeclaredTraceErrorFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        QEL_TRACE(QEL_TRACE_ERROR, "disk on fire %d", 7);
        EndOfTest();
      },
      "did not declare with ExpectedErrors:\n  QelTrace ERROR");
  EXPECT_NONFATAL_FAILURE(
      {
        QEL_ASSERT(1 == 2);
        EndOfTest();
      },
      "Assertion failure <1 == 2>");
}

TEST(ErrorWatch, LowerLevelsPass) {
  // No declaration and no check are needed here: the test passes only if the real end-of-test
  // watch ignores these levels.
  QEL_TRACE(QEL_TRACE_WARNING, "only a warning");
  QEL_TRACE(QEL_TRACE_INFO, "news");
  WYREFORM_LOG(WARNING) << "runtime warning";
}

TEST(ErrorWatch, DeclaredErrorsPassAndAreCounted) {
  ExpectedErrors expected({"disk on fire", "no such"});
  QEL_TRACE(QEL_TRACE_ERROR, "disk on fire %d", 7);
  QEL_TRACE(QEL_TRACE_ERROR, "no such file");
  // Each declared fragment matched once, so two errors were seen.
  EXPECT_EQ(expected.Seen(), 2u);
}

TEST(ErrorWatch, ADeclarationEndsWithItsScope) {
  {
    ExpectedErrors expected("disk on fire");
    QEL_TRACE(QEL_TRACE_ERROR, "disk on fire");
  }
  // Once the declaration's scope has closed, the same message fails the test again.
  EXPECT_NONFATAL_FAILURE(
      {
        QEL_TRACE(QEL_TRACE_ERROR, "disk on fire");
        EndOfTest();
      },
      "disk on fire");
}

TEST(ErrorWatch, AnotherFragmentDoesNotCover) {
  ExpectedErrors expected("disk on fire");
  EXPECT_NONFATAL_FAILURE(
      {
        QEL_TRACE(QEL_TRACE_ERROR, "network down");
        EndOfTest();
      },
      "network down");
  // An error the fragment does not match is reported, and it does not count as seen.
  EXPECT_EQ(expected.Seen(), 0u);
}

TEST(ErrorWatch, RuntimeErrorsCountLikeTraceErrors) {
  EXPECT_NONFATAL_FAILURE(
      {
        WYREFORM_LOG(ERROR) << "bad wire data";
        EndOfTest();
      },
      "did not declare with ExpectedErrors:\n  libwyreform ERROR");
  // Also while a capture has taken the runtime's handler.
  WyreformLogCapture log;
  EXPECT_NONFATAL_FAILURE(
      {
        WYREFORM_LOG(ERROR) << "captured wire error";
        EndOfTest();
      },
      "captured wire error");
  ExpectedErrors expected("declared wire error");
  WYREFORM_LOG(ERROR) << "declared wire error";
  // The capture holds both the reported error and the declared one, which gives two records.
  EXPECT_EQ(log.Records().size(), 2u);
}

TEST(ErrorWatch, ErrorsFromOtherThreadsAreSeen) {
  EXPECT_NONFATAL_FAILURE(
      {
        std::thread worker([] { QEL_TRACE(QEL_TRACE_ERROR, "worker failed"); });
        worker.join();
        EndOfTest();
      },
      "worker failed");
}

TEST(ErrorWatch, ARunawayLoopIsSummed) {
  EXPECT_NONFATAL_FAILURE(
      {
        for (int i = 0; i < 1000; ++i) QEL_TRACE(QEL_TRACE_ERROR, "again");
        EndOfTest();
      },
      "... and 980 more");
}

}  // namespace
