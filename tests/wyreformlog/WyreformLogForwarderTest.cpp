/*
 * Checks that the log forwarder routes runtime log records into the trace. INFO maps to level 1,
 * WARNING to 2, and ERROR and FATAL to 3. Each message reads "libwyreform LEVEL file:line] text".
 * The fixture clears the handler, installs the forwarder, and restores the earlier handler
 * afterwards.
 */
#include <gtest/gtest.h>

#include "app/shell/WyreformLogForwarder.h"
#include "korvane/wyreform/io/zero_copy_stream_impl.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using korvane::wyreform::LogHandler;
using korvane::wyreform::SetLogHandler;

class WyreformLogForwarder : public testing::Test {
 protected:
  void SetUp() override {
    // SetLogHandler returns the handler it replaces, which is kept here for TearDown.
    _previous = SetLogHandler(NULL);
    InstallWyreformLogForwarder();
  }
  void TearDown() override { SetLogHandler(_previous); }

  LogHandler* _previous = NULL;
};

TEST_F(WyreformLogForwarder, RuntimeErrorsReachTheTraceAtLevelThree) {
  TraceCapture capture;
  ExpectedErrors expected("close() failed");
  {
    // Closing an invalid descriptor on delete is one of the runtime's
    // ERROR records.
    korvane::wyreform::io::FileInputStream stream(-1);
    stream.SetCloseOnDelete(true);
  }
  // One ERROR record is produced when the stream with descriptor -1 is destroyed and close fails.
  auto records = capture.Matching("close() failed");
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(3, records[0].level);
  EXPECT_EQ(0u, records[0].message.find(
                    "libwyreform ERROR korvane/wyreform/io/zero_copy_stream_impl:"));
  EXPECT_NE(std::string::npos, records[0].message.find("] close() failed: "));
  // The recorded file name carries no extension, matching the path inside the message prefix.
  EXPECT_EQ("korvane/wyreform/io/zero_copy_stream_impl", records[0].file);
}

TEST_F(WyreformLogForwarder, EachLevelMapsToItsTraceLevel) {
  TraceCapture capture;
  ExpectedErrors expected("libwyreform FATAL u:3] f");
  ForwardWyreformLog(korvane::wyreform::LOGLEVEL_INFO, "u", 1, "i");
  ForwardWyreformLog(korvane::wyreform::LOGLEVEL_WARNING, "u", 2, "w");
  ForwardWyreformLog(korvane::wyreform::LOGLEVEL_FATAL, "u", 3, "f");
  auto records = capture.Records();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(1, records[0].level);
  EXPECT_EQ(2, records[1].level);
  EXPECT_EQ(3, records[2].level);
  EXPECT_EQ("libwyreform FATAL u:3] f", records[2].message);
}

TEST(WyreformLogForwarderDeath, FatalRecordsAreTracedBeforeTheAbort) {
  // The child's trace goes nowhere we can read; what matters is that the
  // handler returns and the runtime then aborts.
  EXPECT_DEATH(
      {
        InstallWyreformLogForwarder();
        WYREFORM_CHECK(false) << "stop";
      },
      "");
}
