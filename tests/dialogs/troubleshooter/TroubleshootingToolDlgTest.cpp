/*
 * Opens the troubleshooting dialog against the local test service with a fixed clock and build
 * time. Each test waits until the FAQ button is enabled, the sign that the run has ended, and then
 * reads the counter labels, the result items and the text report. The items sit in the scroll
 * area's layout, newest on top, and each TroubleshootingItemWidget carries its kind in windowTitle
 * and its report text in statusTip. The tests change configuration flags, the sign-in state and a
 * scripted FakeReportReceiver to steer which checks pass, and they also cover closing or deleting
 * the dialog mid-run, the cursor it sets, and very large or odd reports.
 */
#include "Core/AccountManager/AccountSession.h"
#include "Core/AccountManager/AccountSessionSignals.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/TroubleshootingItemWidget.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "tests/dialogs/troubleshooter/TroubleshootingRun.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TroubleshootingToolDlgTest : public LockerTest {
 protected:
  // The probe's 200 answer and these configuration flags fix the outcome of several checks, so
  // ARun's counts (4 successes, 1 warning, 1 failure) stay the same from run to run.
  void SetUp() override {
    LockerTest::SetUp();
    _session.Startup();
    AddRule(R"({"path": "/probe", "status": 200})");
    TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", Locker().HttpUrl() + "/probe", 500);
    TheConfig->SetMusicFilesSharing(1);
    TheConfig->SetManualSync(false);
    TheConfig->SetFirstScanComplete(true);
    // The dialog uses the application display name as its window title, and TearDown clears it
    // again.
    QGuiApplication::setApplicationDisplayName("Brellow Test");
  }
  void TearDown() override { QGuiApplication::setApplicationDisplayName(QString()); }

  // The clock is 1000 seconds after the default build time. Counters shows that a build time of 0
  // turns one success into a failure. A wait of 0 makes the transfer-failure check time out at
  // once, which is why the fixture expects that timeout error.
  static TroubleshootingTool::Timing Timing(int64_t build = 1700000000, int waitMs = 0) {
    TroubleshootingTool::Timing timing;
    timing.wallClock = [] { return int64_t(1700001000); };
    timing.buildTime = build;
    timing.failureReportWaitMs = waitMs;
    return timing;
  }

  template <class T>
  static T* Child(QWidget& dialog, const char* name) {
    // A missing child is reported with its name and then returned as null.
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static std::string Text(QWidget& dialog, const char* label) {
    return Child<QLabel>(dialog, label)->text().toStdString();
  }
  // The FAQ button is disabled for the whole run (see ARun) and enabled once it ends, so it works
  // as the end-of-run signal.
  static bool Done(QWidget& dialog) { return Child<QPushButton>(dialog, "ui_viewFaqButton")->isEnabled(); }
  static void WaitDone(QWidget& dialog) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Done(dialog); }, 30000));
  }
  // The items from the top of the list down.
  static std::vector<TroubleshootingItemWidget*> Items(QWidget& dialog) {
    std::vector<TroubleshootingItemWidget*> items;
    QLayout* layout = Child<QWidget>(dialog, "ui_scrollAreaWidgetContents")->layout();
    // Layout entries that are not item widgets, such as spacers, give no widget or a failed
    // qobject_cast and are skipped.
    for (int i = 0; i < layout->count(); ++i)
      if (auto* item = qobject_cast<TroubleshootingItemWidget*>(layout->itemAt(i)->widget())) items.push_back(item);
    return items;
  }
  // A widget added to a shown layout shows itself at the next turn of the
  // event loop.
  static Texts Shown(QWidget& dialog) {
    // isHidden rather than isVisible is used so that the answer reflects what the check boxes hid.
    QCoreApplication::processEvents();
    Texts shown;
    for (TroubleshootingItemWidget* item : Items(dialog))
      if (!item->isHidden()) shown.push_back(item->statusTip().toStdString());
    return shown;
  }

  void SignIn() {
    // The test machine and a stored refresh token let the login signal sign the session in;
    // CleanRunAndTables needs this so the "Not logged in" failure does not appear.
    UseTestMachine();
    StoreRefreshToken();
    AccountSessionSignals::loginWithRefreshToken.Emit();
    ASSERT_TRUE(QTest::qWaitFor([this] { return _session.IsLoggedIn(); }, 20000));
  }

  AccountSession _session;
  ExpectedErrors _notAnswered{"Timed out while looking for transfer failures"};
};

// A run from its start to its end: the state while it runs, the results as
// they come (newest on top, successes hidden by default), the counters, and
// the state and text report at the end.
TEST_F(TroubleshootingToolDlgTest, ARun) {
  // The dialog shows itself, non-modal, on construction, and starts the run at once under a wait
  // cursor.
  TroubleshootingToolDlg dialog(&_session, Timing());
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Brellow Test");
  EXPECT_FALSE(dialog.isModal());
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(Text(dialog, "ui_label"), "The Troubleshooting tool is analyzing your setup. Please wait...");
  EXPECT_EQ(Text(dialog, "ui_numberSuccess"), "0 Successful tests");
  EXPECT_EQ(Text(dialog, "ui_numberWarnings"), "0 Warnings");
  EXPECT_EQ(Text(dialog, "ui_numberFailures"), "0 Failures");
  QCheckBox* hideSuccess = Child<QCheckBox>(dialog, "ui_hideSuccessCheckBox");
  QCheckBox* hideWarnings = Child<QCheckBox>(dialog, "ui_hideWarningCheckBox");
  EXPECT_TRUE(hideSuccess->isChecked());
  EXPECT_FALSE(hideWarnings->isChecked());
  // The two boxes and the FAQ button stay disabled until the run has ended.
  for (QWidget* control : {static_cast<QWidget*>(hideSuccess), static_cast<QWidget*>(hideWarnings),
                           static_cast<QWidget*>(Child<QPushButton>(dialog, "ui_viewFaqButton"))})
    EXPECT_FALSE(control->isEnabled());

  WaitDone(dialog);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(hideSuccess->isEnabled());
  EXPECT_TRUE(hideWarnings->isEnabled());
  EXPECT_EQ(Text(dialog, "ui_label"),
            "The Troubleshooting tool has completed basic diagnostic tests.  Results are shown in 3 areas: successful "
            "(in green), warnings (in yellow) and critical errors (in red).");
  EXPECT_EQ(Text(dialog, "ui_numberSuccess"), "4 successful tests");
  EXPECT_EQ(Text(dialog, "ui_numberWarnings"), "1 warning");
  EXPECT_EQ(Text(dialog, "ui_numberFailures"), "1 failure");

  std::vector<std::string> titles;
  for (TroubleshootingItemWidget* item : Items(dialog)) titles.push_back(item->windowTitle().toStdString());
  // Newest results are on top, so this is the run in reverse: the login failure came last and the
  // first success is at the bottom. Items of the Hidden kind are in the layout too.
  EXPECT_EQ(titles, (Texts{"Failure", "Hidden", "Hidden", "Warning", "Success", "Success", "Success", "Success"}));
  // By default successes are hidden and Hidden items never show, which leaves the failure and the
  // timeout warning.
  EXPECT_EQ(Shown(dialog), (Texts{"Not logged in", "Timed out while looking for transfer failures."}));
  hideSuccess->click();
  // With successes shown there are 6 items: 4 successes, 1 warning and 1 failure.
  EXPECT_EQ(Shown(dialog).size(), 6u);
  hideWarnings->click();
  // Hiding warnings removes the timeout, leaving 5 items. The bottom success has a text the test
  // cannot fix, so it is read back from the list.
  EXPECT_EQ(Shown(dialog), (Texts{"Not logged in", "Automatic upload.", "No communication problems.",
                                  "Can open a socket to 127.0.0.1", Shown(dialog).back()}));

  QString report = "before";
  // The report is appended to the text already in the string, oldest result first, and includes
  // the Hidden items. A dashed line follows every item, the last one included, and lines of equals
  // signs frame the whole report.
  dialog.appendTextReport(report);
  const std::string clock = Items(dialog).back()->statusTip().toStdString();
  const std::string s = "\n===============================================\n";
  const std::string d = "\n-----------------------------------------------\n";
  EXPECT_EQ(report.toStdString(), "before" + s + "Troubleshooting Tool output" + s + "Success: " + clock + d +
                                      "Success: Can open a socket to 127.0.0.1" + d +
                                      "Success: No communication problems." + d + "Success: Automatic upload." + d +
                                      "Warning: Timed out while looking for transfer failures." + d +
                                      "Hidden: Server not paused" + d + "Hidden: Server not paused downloads" + d +
                                      "Failure: Not logged in" + d + s + "End Troubleshooting Tool output" + s);
}

// The counters' words for none, one and many.
TEST_F(TroubleshootingToolDlgTest, Counters) {
  // Errors provoked by the unreachable URL and the changed flags are declared as expected. Those
  // settings turn three checks into warnings and three into failures.
  ExpectedErrors provoked(
      {"MAJOR ERROR with either", "curl_easy_perform failed with", "failed with result", "Failed connectivity test"});
  TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", "http://127.0.0.1:1/", 500);
  TheConfig->SetCommunicationProblems(true);
  TheConfig->SetManualSync(true);
  TheConfig->SetMusicFilesSharing(2);
  TheConfig->SetFirstScanComplete(false);
  const struct {
    int64_t build;
    const char* success;
  } cases[] = {{1700000000, "1 successful test"}, {0, "No successful tests"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.success);
    TroubleshootingToolDlg dialog(&_session, Timing(c.build));
    WaitDone(dialog);
    EXPECT_EQ(Text(dialog, "ui_numberSuccess"), c.success);
    EXPECT_EQ(Text(dialog, "ui_numberWarnings"), "3 warnings");
    EXPECT_EQ(Text(dialog, "ui_numberFailures"), c.build == 0 ? "4 failures" : "3 failures");
  }
}

// A run without warnings or failures ends with a note no box hides; a
// table of failed files sits inside its result.
TEST_F(TroubleshootingToolDlgTest, CleanRunAndTables) {
  // The reachability check's socket errors on port 80 are expected in this environment.
  ExpectedErrors noReachabilityPort({"Failed to create a test socket", "Failed to retrieve the ARP address",
                                     "Connection to 127.0.0.1:80 failed",
                                     "ConnectWithTimeout(): Connection failed ( 127.0.0.1:80"});
  SignIn();
  {
    // A receiver with no fill still posts an empty record, so the failure check succeeds and the
    // whole run passes.
    FakeReportReceiver engine(nullptr);
    TroubleshootingToolDlg dialog(&_session, Timing());
    WaitDone(dialog);
    EXPECT_EQ(Text(dialog, "ui_numberSuccess"), "6 successful tests");
    EXPECT_EQ(Text(dialog, "ui_numberWarnings"), "No warnings");
    EXPECT_EQ(Text(dialog, "ui_numberFailures"), "No failures");
    // When there are no warnings or failures, an Info note is put on top, and neither box hides
    // it.
    EXPECT_EQ(Shown(dialog), (Texts{"The basic diagnostic tests have all passed."}));
    EXPECT_EQ(Items(dialog).front()->windowTitle().toStdString(), "Info");
    Child<QCheckBox>(dialog, "ui_hideWarningCheckBox")->click();
    EXPECT_EQ(Shown(dialog), (Texts{"The basic diagnostic tests have all passed."}));
  }

  // The first receiver was destroyed at the end of the block above, so only this one answers.
  FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
    record.downloadSummary = QelUtf8String("Error opening download file.: 2\n");
    record.downloadFailures.emplace_back(QelUtf8String("One"), 1028, 0);
    record.downloadFailures.emplace_back(QelUtf8String("/music/<b>Two</b>"), 1028, 0);
  });
  TroubleshootingToolDlg dialog(&_session, Timing());
  WaitDone(dialog);
  EXPECT_EQ(Shown(dialog), (Texts{"Errors during last download: Error opening download file.: 2\n"}));
  TroubleshootingItemWidget* downloads = nullptr;
  for (TroubleshootingItemWidget* item : Items(dialog))
    if (item->statusTip().startsWith("Errors during last download")) downloads = item;
  ASSERT_NE(downloads, nullptr);
  auto* view = downloads->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->model(), nullptr);
  // The dialog reparents the table model to its view.
  EXPECT_EQ(view->model()->parent(), view);
  EXPECT_EQ(view->model()->rowCount(), 2);
  // The name column takes the spare width and the status column fits its content.
  EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
  EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
  auto* label = downloads->findChild<QLabel*>("ui_label");
  // The summary is shown as rich text, with each newline turned into <br/>.
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  EXPECT_EQ(label->text().toStdString(),
            "Some download failures were found during last upload:<br/>Error opening download file.: 2<br/>");
}

// Each kind's title, colour and visibility.
TEST_F(TroubleshootingToolDlgTest, ItemKinds) {
  // A finished dialog is used as the parent of each item and as the source of the inherited window
  // colour.
  TroubleshootingToolDlg dialog(&_session, Timing());
  WaitDone(dialog);
  const struct {
    int type;
    const char* title;
    QColor colour;
    bool hidden;
  } cases[] = {
      {0, "Success", QColor(204, 255, 204), false},
      {1, "Warning", QColor(253, 249, 159), false},
      {2, "Failure", QColor(247, 87, 87), false},
      {3, "Info", QColor(), false},
      {4, "Hidden", QColor(), true},
      {7, "Unknown", QColor(), false},
  };
  const QColor inherited = dialog.palette().color(QPalette::Window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // An item is built directly, with no table model.
    TroubleshootingItemWidget item(&dialog, static_cast<TroubleshootingTool::TroubleshootingType>(c.type),
                                   "<a href='https://example.invalid/'>text</a>", "report", nullptr);
    EXPECT_EQ(item.objectName().toStdString(), "TroubleshootingItemWidget");
    EXPECT_EQ(item.windowTitle().toStdString(), c.title);
    EXPECT_EQ(item.statusTip().toStdString(), "report");
    // Left to the layout to show, or hidden for good.
    EXPECT_EQ(item.isHidden() && item.testAttribute(Qt::WA_WState_ExplicitShowHide), c.hidden);
    QWidget* border = item.findChild<QWidget*>("ui_border");
    EXPECT_TRUE(border->autoFillBackground());
    // The colour must match in all three groups so that it does not change when the window loses
    // focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      EXPECT_EQ(border->palette().color(group, QPalette::Window), c.colour.isValid() ? c.colour : inherited);
    EXPECT_FALSE(item.findChild<QLabel*>("ui_label")->isHidden());
  }
  // An empty user text hides the item's label.
  TroubleshootingItemWidget empty(&dialog, TroubleshootingTool::HIDDEN, QString(), "report", nullptr);
  EXPECT_TRUE(empty.findChild<QLabel*>("ui_label")->isHidden());
}

// Closing the window leaves the run and its cursor; deleting the dialog
// stops the run and gives the cursor back once.
TEST_F(TroubleshootingToolDlgTest, ClosingAndDeletingDuringARun) {
  // This receiver never posts, so each run waits its full failure wait.
  FakeReportReceiver busyEngine(nullptr, false);
  {
    TroubleshootingToolDlg dialog(&_session, Timing(1700000000, 500));
    // Closing only hides the dialog; the run keeps going and keeps its cursor until it ends.
    dialog.close();
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    WaitDone(dialog);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // Destroying the dialog after its run has ended does not restore the cursor a second time.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "restored once";
  // The engine never answered the first run's request; it lets it go now,
  // so that only the second run's is left to watch.
  busyEngine.Release();

  // The test pushes its own cursor first, so it can check that deleting the dialog pops only the
  // dialog's cursor.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  // The report's wait is far longer than any stop may take, even on a busy
  // machine: a stop that waited it out would show as a timeout below.
  auto* dialog = new TroubleshootingToolDlg(&_session, Timing(1700000000, 600000));
  // Waiting until the receiver holds the request makes sure the check is inside its wait when the
  // dialog is deleted.
  ASSERT_TRUE(QTest::qWaitFor([&] { return busyEngine.Kept().size() == 1; }, 20000));
  TraceCapture capture;
  delete dialog;
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor) << "only its own cursor goes";
  QApplication::restoreOverrideCursor();
  // The stopped check lets its request go; whichever share goes last, the
  // engine's or the check's, ends the request once.
  busyEngine.Release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return capture.Count("~FailureReportParameters()") == 1; }, 60000));
}

// A huge report, a path that is no UTF-8 and one that looks like markup:
// the dialog still shows them all, as text.
TEST_F(TroubleshootingToolDlgTest, BadReportsStillShow) {
  FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
    record.lastUploadSummary = QelUtf8String("Error uploading file: 100002\n");
    // 100000 failures plus two odd ones give 100002 rows.
    for (int i = 0; i < 100000; ++i)
      record.lastUploadFailures.emplace_back(QelUtf8String(("/music/" + std::to_string(i) + ".mp3").c_str()), 4, 0);
    record.lastUploadFailures.emplace_back(QelUtf8String("/music/\xff\xfe.mp3", -1, false), 4, 0);
    record.lastUploadFailures.emplace_back(QelUtf8String("/music/<img src=x>.mp3"), 4, 0);
  });
  TroubleshootingToolDlg dialog(&_session, Timing());
  WaitDone(dialog);
  QTableView* view = dialog.findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  QAbstractItemModel& model = *view->model();
  ASSERT_EQ(model.rowCount(), 100002);
  // Bytes that are not valid UTF-8 still produce a name, which is compared with the expected
  // replacement text.
  EXPECT_EQ(model.data(model.index(100000, 0)).toString(), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd.mp3"));
  // Markup in a name is returned as plain text in the display role.
  EXPECT_EQ(model.data(model.index(100001, 0)).toString().toStdString(), "<img src=x>.mp3");
  // Rendering the whole dialog with the huge table must still give an image.
  EXPECT_FALSE(dialog.grab().isNull());
}

}  // namespace
