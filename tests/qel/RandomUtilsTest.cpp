/*
 * Checks that RandomUtils::IntInRange draws from an inclusive range. Every value of a small range
 * must appear, the full int range must reach both outer quarters, and an empty or reversed range
 * must raise an assertion and return its first argument.
 */
#include "Shared/QelOpt/RandomUtils.h"

#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace {

TEST(RandomUtilsTest, DrawsEveryValueOfTheRange) {
  std::map<int, int> seen;
  for (int i = 0; i < 6000; ++i) ++seen[RandomUtils::IntInRange(-2, 3)];
  ASSERT_EQ(6u, seen.size());
  EXPECT_EQ(-2, seen.begin()->first);
  EXPECT_EQ(3, seen.rbegin()->first);
  // 6000 draws over 6 values average 1000 each; a floor of 700 allows for chance but catches a
  // value drawn far too rarely.
  for (const auto& value : seen) EXPECT_GT(value.second, 700) << value.first;
}

// Ranges wider than one draw of random() still cover both ends.
TEST(RandomUtilsTest, CoversTheWholeIntRange) {
  bool negative = false, positive = false;
  for (int i = 0; i < 200; ++i) {
    int value = RandomUtils::IntInRange(INT_MIN, INT_MAX);
    negative |= value < INT_MIN / 2;
    positive |= value > INT_MAX / 2;
  }
  EXPECT_TRUE(negative);
  EXPECT_TRUE(positive);
}

TEST(RandomUtilsTest, AnEmptyRangeIsReportedAndAnswersItsStart) {
  ExpectedErrors expected("Assertion failure <min < max>");
  TraceCapture traces;
  EXPECT_EQ(4, RandomUtils::IntInRange(4, 4));
  EXPECT_EQ(9, RandomUtils::IntInRange(9, 2));
  EXPECT_EQ(2u, traces.Count("Assertion failure <min < max>"));
}

}  // namespace
