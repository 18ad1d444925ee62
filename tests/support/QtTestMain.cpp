#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include <memory>

#include "tests/support/ErrorWatch.h"
#include "tests/support/TempFolder.h"

// The main of test programs that need Qt: one QApplication for the whole
// program, GoogleTest with the error watch. Widgets draw offscreen unless the
// caller chose a platform (a test under Xvfb sets QT_QPA_PLATFORM=xcb), and
// numbers are grouped the same on every machine.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without a session's runtime folder Qt makes "runtime-<user>" in the
  // temporary folder and leaves it there: the program gets one of its own,
  // which its children (a death test's too) share and which goes with it.
  std::unique_ptr<TempFolder> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime = std::make_unique<TempFolder>();
    qputenv("XDG_RUNTIME_DIR", runtime->Path().c_str());
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ErrorWatch);
  return RUN_ALL_TESTS();
}
