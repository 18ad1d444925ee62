#include "Core/AccountManager/AccountSession.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/TroubleshootingItemWidget.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "app/ui/AppUtils.h"
#include "tests/dialogs/troubleshooter/TroubleshootingRun.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/locker/LockerTest.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The dialog on a real X server (tests/support/x-session), photographed
// from the root window the way a person sees it; one pixel of each kind's
// colour is read back from the picture. The test run starts the server: a
// run without one is a broken run, not a test to leave out.
class TroubleshooterScreenTest : public LockerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb") << "runs in tests/support/x-session";
    LockerTest::SetUp();
    _session.reset(new AccountSession());
    _session->Startup();
    AddRule(R"({"path": "/probe", "status": 200})");
    TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", Locker().HttpUrl() + "/probe", 500);
    TheConfig->SetMusicFilesSharing(1);
    TheConfig->SetManualSync(true);
  }

  // The colour at a point of the root window in a screenshot, as
  // ImageMagick reads it.
  static QColor PixelAt(const QString& shot, const QPoint& at) {
    QProcess convert;
    convert.start("convert", {shot, "-crop", QString("1x1+%1+%2").arg(at.x()).arg(at.y()), "txt:"});
    EXPECT_TRUE(convert.waitForFinished(30000));
    const QString text = QString::fromUtf8(convert.readAllStandardOutput());
    QRegularExpressionMatch match = QRegularExpression("\\((\\d+),(\\d+),(\\d+)").match(text);
    EXPECT_TRUE(match.hasMatch()) << text.toStdString();
    return match.hasMatch() ? QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt())
                            : QColor();
  }

  std::unique_ptr<AccountSession> _session;
};

TEST_F(TroubleshooterScreenTest, ColouredResultsTablesAndHelp) {
  FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
    record.downloadSummary = QelUtf8String("Couldn't open the download source file.: 2\n");
    record.downloadFailures.emplace_back(QelUtf8String("/music/Artist - Song.mp3"), 1036, 0);
    record.downloadFailures.emplace_back(QelUtf8String("/music/Other <b>Artist - Tune.mp3"), 1036, 0);
  });
  QGuiApplication::setApplicationDisplayName("Brellow");
  TroubleshootingTool::Timing timing = TroubleshootingTool::DefaultTiming();
  timing.failureReportWaitMs = 5000;
  TroubleshootingToolDlg dialog(_session.get(), timing);
  // Larger, so that every kind of result shows. Shown again at that size
  // rather than resized while mapped: a starved X server once kept showing
  // the old layout of a resized window for longer than the test looked.
  dialog.hide();
  dialog.resize(640, 720);
  AppUtils::ShowAndPositionInCenter(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QPushButton*>("ui_viewFaqButton")->isEnabled(); }, 30000));
  QTest::qWait(500);

  const QString folder = qEnvironmentVariable("BRELLOW_SCREENSHOTS", ".");
  const QString shot = folder + "/troubleshooter.png";

  QWidget* failure = nullptr;
  QWidget* warning = nullptr;
  for (TroubleshootingItemWidget* item : dialog.findChildren<TroubleshootingItemWidget*>()) {
    if (item->statusTip() == "Not logged in") failure = item->findChild<QWidget*>("ui_border");
    if (item->statusTip() == "Manual uploads.") warning = item->findChild<QWidget*>("ui_border");
  }
  ASSERT_NE(failure, nullptr);
  ASSERT_NE(warning, nullptr);
  QLabel* successes = dialog.findChild<QLabel*>("ui_numberSuccess");
  struct Probe {
    const char* what;
    QWidget* widget;
    QPoint at;
    QColor colour;
  };
  // Inside the frame's line, outside the text's white panel.
  const Probe probes[] = {
      {"failure frame", failure, QPoint(2, 2), QColor(247, 87, 87)},
      {"warning frame", warning, QPoint(2, 2), QColor(253, 249, 159)},
      {"success count", successes, QPoint(3, successes->height() / 2), QColor(204, 255, 204)},
  };
  // The window manager places the dialog and the server paints it in their
  // own time, which a busy machine stretches: the picture is taken again
  // until it shows the colours, for a while.
  std::vector<QColor> seen;
  QDeadlineTimer deadline(30000);
  for (;;) {
    ASSERT_EQ(QProcess::execute("import", {"-window", "root", shot}), 0);
    seen.clear();
    bool shown = true;
    for (const Probe& probe : probes) {
      seen.push_back(PixelAt(shot, probe.widget->mapToGlobal(probe.at)));
      shown = shown && seen.back() == probe.colour;
    }
    if (shown || deadline.hasExpired()) break;
    QTest::qWait(500);
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], probes[i].colour) << probes[i].what;

  // The same run with the successes shown.
  dialog.findChild<QCheckBox*>("ui_hideSuccessCheckBox")->click();
  QTest::qWait(300);
  ASSERT_EQ(QProcess::execute("import", {"-window", "root", folder + "/troubleshooter-all.png"}), 0);
}

}  // namespace
