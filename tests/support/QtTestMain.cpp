#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "tests/support/ErrorWatch.h"

// The main of test programs that need Qt: one QApplication for the whole
// program, GoogleTest with the error watch. Widgets draw offscreen unless the
// caller chose a platform (a test under Xvfb sets QT_QPA_PLATFORM=xcb), and
// numbers are grouped the same on every machine.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ErrorWatch);
  return RUN_ALL_TESTS();
}
