#include "Shared/QelBase/QelTrace.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(QelTrace, RecordsCarryLevelTextAndLocation) {
  TraceCapture capture;
  QelTrace(2, "src/x.cpp", "void X::Y()", 42, "value %d", 7);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].message, "value 7");
  EXPECT_EQ(records[0].file, "src/x.cpp");
  EXPECT_EQ(records[0].function, "Y");  // the layout shows it as %C::%M
  EXPECT_EQ(records[0].line, 42);
}

TEST(QelTrace, DropsEmptyTextsAndUnknownLevels) {
  TraceCapture capture;
  QelTrace(4, "f", "g", 1, "level four");
  QelTrace(-1, "f", "g", 1, "level minus one");
  QelTrace(1, "f", "g", 1, "%s", "");
  EXPECT_TRUE(capture.Records().empty());
}

TEST(QelTrace, CutsLongTextsAt4095Bytes) {
  TraceCapture capture;
  std::string longText(5000, 'x');
  QelTrace(0, "f", "g", 1, "%s", longText.c_str());
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, std::string(4095, 'x'));
}

TEST(QelTrace, WideFormatIsNarrowedToSevenBits) {
  TraceCapture capture;
  TraceWriteWide(1, "f", "g", 1, L"caf\u00e9\tend");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "cafi end");
}
