#ifndef BRELLOW_TESTS_SUPPORT_ERRORWATCH_H
#define BRELLOW_TESTS_SUPPORT_ERRORWATCH_H

#include <gtest/gtest.h>

#include <string>

#include "korvane/wyreform/stubs/common.h"

class ExpectedErrors;

// Fails a test on every ERROR record it did not declare with ExpectedErrors:
// QelTrace records at level 3 and the serialisation runtime's ERROR and FATAL
// records, from any thread. An error is a fault the program reports, so a
// test that provokes one says so, and one it did not mean to provoke is a
// failure even when every check of the test passes. The shared test main
// installs it in every test program.
class ErrorWatch : public testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const testing::UnitTest& unitTest) override;
  void OnTestSuiteStart(const testing::TestSuite& suite) override;
  void OnTestStart(const testing::TestInfo& test) override;
  void OnTestEnd(const testing::TestInfo& test) override;
  void OnTestSuiteEnd(const testing::TestSuite& suite) override;
  void OnTestProgramEnd(const testing::UnitTest& unitTest) override;

  // Hands one runtime record to the watch, for helpers that replace the
  // runtime's handler while they live (WyreformLogCapture).
  static void NoteRuntimeRecord(korvane::wyreform::LogLevel level, const char* file, int line,
                                const std::string& message);

  class Appender;

 private:
  // Puts the appender on the root logger unless it is there already.
  static void Attach();
  friend class ExpectedErrors;
  static void Declare(ExpectedErrors* expected);
  static void Withdraw(ExpectedErrors* expected);
  static void Note(const std::string& text, const std::string& report);
  static void RuntimeHandler(korvane::wyreform::LogLevel level, const char* file, int line,
                             const std::string& message);
  // Adds a failure for every undeclared record seen since the last report.
  static void ReportUndeclared();
};

#endif
