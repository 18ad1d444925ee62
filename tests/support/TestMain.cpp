#include <gtest/gtest.h>

#include "tests/support/ErrorWatch.h"

// The main of every test program: GoogleTest with the error watch.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ErrorWatch);
  return RUN_ALL_TESTS();
}
