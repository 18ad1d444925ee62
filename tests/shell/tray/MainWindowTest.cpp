/*
 * Exercises MainWindow against a FakeBridge that lives on its own QThread and records every start,
 * stop and reset it is asked for. Each test builds a TestWindow through Window(), drives it by
 * calling its slots directly or by emitting engine and account signals, then polls the Qt loop
 * with WaitFor or Spin. It then checks the bridge's Calls, the EngineRequests it caught, the
 * stored configuration and the visible bubbles. SetUp resets the configuration and starts the
 * bridge thread, and TearDown undoes it in order. Tests that loop over cases call TearDown then
 * SetUp between cases, so each case starts from a fresh window and bridge.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QTabWidget>
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "app/shell/MainWindow.h"
#include "tests/dialogs/WizardTestSupport.h"
#include "tests/dialogs/WizardWalker.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerTest.h"

namespace {

// The engine bridge as the main window sees it, on a thread of its own: it
// records each request and answers at once, except that a stop can be made
// to hang until the test lets it go.
class FakeBridge : public QObject {
  Q_OBJECT

 public:
  // Returns a copy taken under the lock, so the test thread can read while the bridge thread
  // appends.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
  }
  // notify_all wakes a StopPeer blocked on _released so it rechecks _hang; passing false lets that
  // stop return, which TearDown needs before it can quit the thread.
  void HangStops(bool hang) {
    std::lock_guard<std::mutex> lock(_mutex);
    _hang = hang;
    _released.notify_all();
  }
  // StartPeer and ResetPeer both report this value, in their signal and as their return value.
  bool startResult = true;

 signals:
  void peerStarted(bool success);
  void peerStopped(bool success);
  void peerReset(bool success);

 public slots:
  // Once the object is moved to the bridge thread, queued invocations run this there, and
  // peerStarted is emitted from that thread.
  bool StartPeer() {
    record("start");
    emit peerStarted(startResult);
    return startResult;
  }
  // The call is recorded before the wait, so a stop that never returns still appears as "stop" in
  // Calls; the quit test relies on this.
  bool StopPeer(bool resetDb) {
    record(resetDb ? "stop reset" : "stop");
    std::unique_lock<std::mutex> lock(_mutex);
    _released.wait(lock, [this] { return !_hang; });
    // The lock is released before emitting, so anything the emission reaches that calls Calls or
    // HangStops does not block on the non-recursive mutex.
    lock.unlock();
    emit peerStopped(true);
    return true;
  }
  // Recorded as "reset" or "reset reset"; it emits the same stopped-then-started pair that a
  // separate stop and start would.
  bool ResetPeer(bool resetDb) {
    record(resetDb ? "reset reset" : "reset");
    emit peerStopped(true);
    emit peerStarted(startResult);
    return startResult;
  }

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(call);
  }

  // Guards _hang and _calls, which the bridge thread and the test thread both touch.
  std::mutex _mutex;
  // StopPeer waits on this while _hang is true.
  std::condition_variable _released;
  bool _hang = false;
  std::vector<std::string> _calls;
};

// The main window without the web view: sign-in windows are only counted.
class TestWindow : public MainWindow {
 public:
  // The message-support check reads desktopMessages on every call, so a test can switch desktop
  // messages after construction.
  explicit TestWindow(QObject* bridge) : MainWindow(nullptr, bridge) {
    setMessageSupportCheck([this] { return desktopMessages; });
  }
  // Records the requested visibility instead of showing anything; right after construction the
  // tests expect a single false.
  void showLoginWindow(bool show) override { loginWindows.push_back(show); }

  std::vector<bool> loginWindows;
  bool desktopMessages = false;
};

// Emissions of the engine's download and sign-in requests.
class EngineRequests {
 public:
  // Connects the three signals to the members below; only emissions made while this object exists
  // are recorded, so tests create it before the call they watch.
  EngineRequests() : _group(this, nullptr) {
    _group.Connect(PeerSignals::startDownload, &EngineRequests::OnStart);
    _group.Connect(PeerSignals::cancelDownload, &EngineRequests::OnCancel);
    _group.Connect(AccountSessionSignals::loginWithRefreshToken, &EngineRequests::OnRefreshLogin);
  }
  // (true, true) records "download purchased incremental"; (false, false) records "download all".
  void OnStart(bool purchasesOnly, bool incremental) {
    add(std::string("download ") + (purchasesOnly ? "purchased" : "all") + (incremental ? " incremental" : ""));
  }
  void OnCancel() { add("cancel download"); }
  void OnRefreshLogin() { add("sign in"); }
  // A copy under the lock, because the handlers may append from another thread.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _all;
  }

 private:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(_mutex);
    _all.push_back(what);
  }
  ConnectorGroup<EngineRequests> _group;
  std::mutex _mutex;
  // Guarded by _mutex.
  std::vector<std::string> _all;
};

// Runs the Qt loop until `condition` holds, up to `ms`.
bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
  // steady_clock keeps the deadline unaffected by changes to the wall clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is checked first, so a condition that already holds returns true without running
  // the loop at all.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Runs pending events for at most 10 ms per round.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents on its own does not carry out deleteLater deletions here; this send is what
    // lets a closed bubble or finished dialog actually go, as QPointer checks expect.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The short sleep avoids a busy spin and gives the bridge thread time to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The condition never holds, so this always runs the loop for the full time; Spin(300) pumps
// events for about 300 ms.
void Spin(int ms) {
  WaitFor([] { return false; }, ms);
}

// Acts on the next modal window from inside its own loop, once it shows.
void OnNextModal(std::function<void(QWidget*)> act) {
  // The timer has no parent so that it outlives this call; it keeps ticking inside the modal's own
  // nested loop, which starts only after the caller blocks.
  QTimer* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    // Ticks before a visible modal exists do nothing, so the act waits until the box is actually
    // up.
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopping before act runs means the act runs once, even though an act that spins the loop
    // would otherwise let the timer fire again.
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

// Clicks the button of a message box whose text is `text` and keeps the
// box's own text in `shown`.
std::function<void(QWidget*)> Click(const QString& text, QString* shown = nullptr) {
  // Captures the text by value and the pointer as given, so shown must outlive the modal.
  return [text, shown](QWidget* modal) {
    QMessageBox* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      // Fails the test and closes whatever modal came, so its loop ends and the test does not
      // hang.
      ADD_FAILURE() << "not a message box: " << modal->metaObject()->className();
      modal->close();
      return;
    }
    if (shown != nullptr) *shown = box->text();
    for (QAbstractButton* button : box->buttons()) {
      // Removing '&' drops the mnemonic marker, so a button labelled "&OK" matches "OK".
      if (button->text().remove('&') == text) {
        button->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    // Rejecting ends the box's loop when no button matched.
    box->reject();
  };
}

// Calls a ConfigManager getter through the member pointer on TheConfig; an error or null bytes
// give "", so a std::string is never built from a null pointer.
std::string Text(void (ConfigManager::*get)(QelUtf8String&)) {
  QelUtf8String value;
  (TheConfig->*get)(value);
  return value.GetError() == 0 && value.GetBytes() != nullptr ? value.GetBytes() : "";
}

// Bubbles are top-level widgets named "SystemTrayWindow"; only visible ones count, in the order
// topLevelWidgets lists them.
QStringList BubbleTexts() {
  QStringList texts;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "SystemTrayWindow" && widget->isVisible()) {
      texts << widget->findChild<QLabel*>("ui_messageLabel")->text();
    }
  }
  return texts;
}

class MainWindowTest : public LockerTest {
 public:
  // The tests below compare English message texts.
  static void SetUpTestSuite() {
    LockerTest::SetUpTestSuite();
    UseEnglishOnly(EngineTestConfig::Get().ConfigFolder());
  }

 protected:
  // Each test starts with sharing 0, no auto-logon, no restart purpose, no update restart and
  // downloads off.
  void SetUp() override {
    LockerTest::SetUp();
    UseTestMachine();
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetAccountAutologon(0);
    TheConfig->SetRestartPurpose(0);
    TheConfig->SetRestartingForUpdate(false);
    TheConfig->SetDownloadMusic(false);
    // The options dialog's download tab offers the home's Music folder.
    mkdir((std::string(getenv("HOME")) + "/Music").c_str(), 0700);
    // SignIn and the restart cases sign in with this stored token.
    StoreRefreshToken();
    _bridgeThread.reset(new QThread);
    _bridge.reset(new FakeBridge);
    // The thread is started before the move, so the bridge's slots run on it from the first queued
    // call.
    _bridgeThread->start();
    _bridge->moveToThread(_bridgeThread.get());
  }
  // The window goes first while the bridge still exists; releasing hung stops next lets the bridge
  // thread's loop quit, without which wait() would never return.
  void TearDown() override {
    _window.reset();
    _bridge->HangStops(false);
    _bridgeThread->quit();
    _bridgeThread->wait();
    _bridge.reset();
    _bridgeThread.reset();
    // topLevelWidgets returns a copy, so deleting inside the loop is allowed; bubbles are
    // top-level and are not removed by deleting the window.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "SystemTrayWindow") delete widget;
    }
    // A quit outside the application's loop leaves every later event loop
    // ending at once; a round of that loop clears it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // The zero-delay exit fires only once exec has started its loop, so exec returns right away
    // and leaves the next loop usable.
    QCoreApplication::exec();
  }

  // The window, after its start mode has run.
  TestWindow& Window() {
    // reset builds the new window before it deletes any earlier one.
    _window.reset(new TestWindow(_bridge.get()));
    // A single round only: anything on a timer, such as a bubble, may still be pending, which is
    // why tests poll with WaitFor.
    QCoreApplication::processEvents();
    return *_window;
  }
  // Both helpers need a window; they return the first matching child.
  QSystemTrayIcon* Tray() { return _window->findChild<QSystemTrayIcon*>(); }
  QMenu* Menu() { return _window->findChild<QMenu*>(); }
  // Matches exactly, so "stop reset" is not counted as "stop".
  size_t CountCalls(const std::string& call) {
    size_t count = 0;
    for (const std::string& made : _bridge->Calls()) count += made == call;
    return count;
  }
  // The bridge runs on a thread of its own, which a busy machine may leave
  // waiting: this lets it take everything the window asked of it so far,
  // and the window its answers. Not for a bridge whose stops hang.
  void Settle() {
    // Queued calls run in order, so the blocking call returns only after the bridge thread has run
    // everything queued before it; processEvents then delivers the answers it emitted.
    QMetaObject::invokeMethod(_bridge.get(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
  }
  // The setup wizard the window runs, walked from its first page on.
  std::unique_ptr<WizardWalker> Walker() {
    // The lambda yields null while there is no window, so the walker can be created before
    // Window() builds one.
    return std::unique_ptr<WizardWalker>(
        new WizardWalker([this] { return _window ? _window->findChild<SetupWizard*>() : nullptr; }));
  }
  // Signs in with the stored refresh token; the window then starts the
  // engine.
  bool SignIn() {
    // Starts are counted before the emission, so only a start that this sign-in caused satisfies
    // the wait; the context menu appears only once the engine reports it has started.
    size_t starts = CountCalls("start");
    AccountSessionSignals::loginWithRefreshToken.Emit();
    return WaitFor([&] { return _window->getAccountSession().IsLoggedIn() && CountCalls("start") > starts; }) &&
           WaitFor([&] { return Tray()->contextMenu() != nullptr; });
  }

  std::unique_ptr<QThread> _bridgeThread;
  std::unique_ptr<FakeBridge> _bridge;
  std::unique_ptr<TestWindow> _window;
};

// Drives the window by calling its slots directly; no real tray clicks are made.
TEST_F(MainWindowTest, TheIconHasNoMenuUntilTheEngineStartsThenItsEntriesInOrder) {
  TestWindow& window = Window();
  ASSERT_NE(Tray(), nullptr);
  EXPECT_TRUE(Tray()->isVisible());
  EXPECT_EQ("Brellow", Tray()->toolTip());
  EXPECT_EQ(nullptr, Tray()->contextMenu()) << "no menu before the engine runs";
  EXPECT_EQ(std::vector<bool>{false}, window.loginWindows) << "the sign-in window, shown once its page loads";

  // A left click while signed out opens the sign-in window.
  window.trayIconActivated(QSystemTrayIcon::Trigger);
  EXPECT_EQ((std::vector<bool>{false, true}), window.loginWindows);
  // A double click while signed out opens no status.
  window.trayIconActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(window.findChild<OptionsDlg*>());

  // Reports an engine start directly, without going through the bridge.
  window.peerStarted(true);
  ASSERT_EQ(Menu(), Tray()->contextMenu());
  QStringList entries;
  // Separators show as "-" and other entries by object name; the first entry, the status, has an
  // empty name.
  for (QAction* action : Menu()->actions()) entries << (action->isSeparator() ? "-" : action->objectName());
  EXPECT_EQ(QStringList({"", "actionPause", "-", "actionOptions", "actionGoToCloud", "-", "actionTroubleshoot",
                         "actionFAQ", "-", "actionQuit"}),
            entries);
  QStringList texts;
  for (QAction* action : Menu()->actions()) texts << action->text();
  // mid(3,2), mid(6,2) and mid(9) pick entries 3, 4, 6, 7 and 9, skipping the status, the pause
  // entry and the separators.
  EXPECT_EQ(QStringList({"Options...", "Go to music player", "Run troubleshooter", "Help", "Quit"}),
            texts.mid(3, 2) + texts.mid(6, 2) + texts.mid(9));
  EXPECT_EQ(QAction::QuitRole, Menu()->actions().last()->menuRole());
  EXPECT_EQ(QAction::PreferencesRole, Menu()->actions()[3]->menuRole());
}

TEST_F(MainWindowTest, PauseSetsBothFlagsAndTheMenuFollowsThem) {
  TestWindow& window = Window();
  // The indices follow the order checked in the first test; the menu exists as a child even before
  // it becomes the context menu.
  QAction* status = Menu()->actions()[0];
  QAction* pause = Menu()->actions()[1];
  QAction* separator = Menu()->actions()[2];
  window.updateMenu();
  EXPECT_TRUE(status->isVisible());
  EXPECT_TRUE(separator->isVisible());
  EXPECT_FALSE(pause->isVisible()) << "nothing to upload, no download";
  EXPECT_TRUE(status->isEnabled());
  EXPECT_EQ("Pause", pause->text());

  // Expected to set both pause flags.
  window.PauseAction();
  EXPECT_TRUE(TheConfig->GetUserUploadsPaused());
  EXPECT_TRUE(TheConfig->GetUserDownloadsPaused());
  window.updateMenu();
  EXPECT_EQ("Resume", pause->text());
  EXPECT_FALSE(status->isEnabled());
  // The "pause" link toggles back, clearing both flags.
  window.openStatusLink("pause");
  EXPECT_FALSE(TheConfig->GetUserUploadsPaused());
  EXPECT_FALSE(TheConfig->GetUserDownloadsPaused());

  {
    // Unequal flags are logged; the upload flag decides.
    ExpectedErrors unequal(
        "Assertion failure <TheConfig->GetUserUploadsPaused() == "
        "TheConfig->GetUserDownloadsPaused()>");
    TheConfig->SetUserUploadsPaused(true);
    window.updateMenu();
    EXPECT_EQ("Resume", pause->text());
    window.PauseAction();
    // Two logs in total across the updateMenu and PauseAction calls; with only the upload flag
    // set, the action clears both flags.
    EXPECT_EQ(2u, unequal.Seen());
    EXPECT_FALSE(TheConfig->GetUserUploadsPaused());
    EXPECT_FALSE(TheConfig->GetUserDownloadsPaused());
  }

  // No music source: the status entry and its separator go.
  TheConfig->SetMusicFilesSharing(1);
  window.updateMenu();
  EXPECT_FALSE(status->isVisible());
  EXPECT_FALSE(separator->isVisible());
}

TEST_F(MainWindowTest, StatusLinksRunTheirCommandAndOthersAreIgnored) {
  TestWindow& window = Window();
  window.openStatusLink("troubleshoot");
  // Not a child, yet deleting the window is expected to delete it, as the QPointer check at the
  // end shows.
  EXPECT_TRUE(window.findChild<TroubleshootingToolDlg*>() == nullptr) << "the troubleshooter has no parent";
  QPointer<QWidget> troubleshooter;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<TroubleshootingToolDlg*>(widget)) troubleshooter = widget;
  }
  ASSERT_TRUE(troubleshooter);
  EXPECT_TRUE(troubleshooter->isVisible());
  // A URL, the wrong case, a trailing space, an empty link and an unknown command must all leave
  // the pause flags untouched.
  for (const char* link : {"http://example.com/", "Pause", "troubleshoot ", "", "#change"}) {
    window.openStatusLink(link);
  }
  EXPECT_FALSE(TheConfig->GetUserUploadsPaused());
  window.openStatusLink("canceldownload");
  _window.reset();
  EXPECT_TRUE(troubleshooter.isNull()) << "the window deletes what it owns";
}

// Purpose and forUpdate are set before the window starts; purposeAfter, requests and
// firstRunMessage are what each case then expects.
struct RestartCase {
  int purpose;
  bool forUpdate;
  int purposeAfter;
  std::vector<std::string> requests;
  bool firstRunMessage;
};

TEST_F(MainWindowTest, RestartPurposesForceASignInAndActOnceTheEngineRuns) {
  // The unknown purpose 7 and a download location of 0 are logged during these cases and must not
  // fail them.
  ExpectedErrors unknownKind({"Unexpected restart purpose: 7", "Unknown download location: 0"});
  // Purpose 3 signs in then downloads everything, 4 downloads purchases only, 2 only signs in, and
  // 7 signs in without the first-run message.
  const RestartCase cases[] = {
      {2, false, 0, {"sign in"}, true},
      {3, false, 0, {"sign in", "download all"}, true},
      {4, false, 0, {"sign in", "download purchased"}, true},
      {7, false, 0, {"sign in"}, false},
      // An update restart signs in and leaves the purpose for later.
      {3, true, 3, {"sign in"}, false},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.purpose);
    TheConfig->SetRestartPurpose(c.purpose);
    TheConfig->SetRestartingForUpdate(c.forUpdate);
    // Auto-logon is off, so the sign-in checked below comes from the restart itself.
    TheConfig->SetAccountAutologon(0);
    // Created before Window() so the requests made during start are caught.
    EngineRequests requests;
    Window();
    EXPECT_EQ(c.purposeAfter, TheConfig->GetRestartPurpose());
    // The update flag is cleared in every case; the purpose is kept only for the update restart.
    EXPECT_FALSE(TheConfig->GetRestartingForUpdate());
    ASSERT_TRUE(WaitFor([&] { return _window->getAccountSession().IsLoggedIn() && Tray()->contextMenu(); }));
    // After a download request the message waits five seconds, on a timer
    // that may fire late on a busy machine.
    if (c.firstRunMessage && c.purpose != 2) {
      EXPECT_TRUE(BubbleTexts().isEmpty());
    }
    if (c.firstRunMessage) {
      EXPECT_TRUE(WaitFor([] { return BubbleTexts().size() == 1; }, 10000));
    } else {
      // No message is expected, so the test just runs the loop a while and checks none appeared.
      Spin(400);
      EXPECT_TRUE(BubbleTexts().isEmpty());
    }
    EXPECT_EQ(c.requests, requests.All());
    // The last SetUp is matched by gtest's own TearDown after the test.
    TearDown();
    SetUp();
  }
}

TEST_F(MainWindowTest, ASignInWithPurposeOneOpensTheMusicSourceSetupInsteadOfTheEngine) {
  TheConfig->SetRestartPurpose(1);
  TheConfig->SetUsername(QelUtf8String("someone@example.com"));
  std::unique_ptr<WizardWalker> walker = Walker();
  std::string asked;
  // Escapes the first page, answers Ok to the question and keeps its text in asked.
  walker->then(WizardWalker::Escape(QMessageBox::Ok, &asked));
  Window();
  ASSERT_TRUE(WaitFor([&] { return !asked.empty(); }));
  EXPECT_EQ(std::vector<int>{SetupWizard::PageMusicSharing}, walker->visited);
  EXPECT_EQ(0, TheConfig->GetRestartPurpose());
  // Abandoned: the account and the music source are forgotten, and the
  // program quits.
  EXPECT_EQ("", Text(&ConfigManager::GetUsername));
  EXPECT_EQ(-1, TheConfig->GetMusicFilesSharing());
  // No start: the setup replaces the engine start, and leaving it quits with a single plain stop.
  EXPECT_EQ(0u, CountCalls("start"));
  EXPECT_TRUE(WaitFor([&] { return CountCalls("stop") == 1; }));
}

// result and willRetry go to onLoginAttemptComplete; starts, loginWindows and bubble are the
// expected effects.
struct LoginCase {
  int result;
  bool willRetry;
  size_t starts;
  size_t loginWindows;
  const char* bubble;
};

// Per the table, -1 starts the engine once; 0, 2, 8, 13, 17 and 42 open one sign-in window; 15 and
// 16 show a bubble; with willRetry, neither 0 nor 15 does anything.
TEST_F(MainWindowTest, EachSignInResultStartsRetriesOrAsksAgain) {
  const LoginCase cases[] = {
      {-1, false, 1, 0, nullptr},
      {0, false, 0, 1, nullptr},
      {2, false, 0, 1, nullptr},
      {8, false, 0, 1, nullptr},
      {13, false, 0, 1, nullptr},
      {15, false, 0, 0,
       "Brellow is no longer signed in.<br/>Please click the headphones "
       "<img src=\":/logo/Icon16x16x32bits.png\"> to sign in."},
      {16, false, 0, 0,
       "Korvane Quilm Brellow updated.<br/>Please click the headphones "
       "<img src=\":/logo/Icon16x16x32bits.png\"> to sign in."},
      {17, false, 0, 1, nullptr},
      {42, false, 0, 1, nullptr},
      {0, true, 0, 0, nullptr},
      {15, true, 0, 0, nullptr},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << (c.willRetry ? " retrying" : ""));
    TestWindow& window = Window();
    // Drops the window recorded at construction, so only windows caused by this result count.
    window.loginWindows.clear();
    // Values outside the named results, such as 42, are cast in as well.
    window.onLoginAttemptComplete(static_cast<AccountSessionSignals::LoginResult>(c.result), c.willRetry);
    // A bubble comes on a short timer, which a busy machine may delay.
    if (c.bubble) WaitFor([] { return !BubbleTexts().isEmpty(); }, 5000);
    Spin(300);
    // Settle makes sure a start sent to the bridge has been recorded before it is counted.
    Settle();
    EXPECT_EQ(c.starts, CountCalls("start"));
    EXPECT_EQ(c.loginWindows, window.loginWindows.size());
    EXPECT_EQ(c.bubble ? QStringList{c.bubble} : QStringList(), BubbleTexts());
    if (c.bubble) {
      // The bubble sits at the icon, and its click opens the sign-in.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Invoking the signal by name emits it without a real mouse click.
        if (widget->objectName() == "SystemTrayWindow") QMetaObject::invokeMethod(widget, "clicked");
      }
      EXPECT_EQ(std::vector<bool>{true}, window.loginWindows);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(MainWindowTest, TrayMessagesFallBackToTheOwnBubbleEscaped) {
  TestWindow& window = Window();
  // The support check reads this flag, so the first-run message goes to the desktop instead of a
  // bubble.
  window.desktopMessages = true;
  window.showFirstRunMessage();
  EXPECT_TRUE(BubbleTexts().isEmpty()) << "the desktop shows it";
  window.desktopMessages = false;
  window.showTrayMessage("Songs by <b>Tom & Jerry</b>", QSystemTrayIcon::Information, 10000);
  // Markup is escaped: <, > and & become &lt;, &gt; and &amp;.
  EXPECT_EQ(QStringList{"Songs by &lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"}, BubbleTexts());
  // Activating the icon closes every bubble.
  window.trayIconActivated(QSystemTrayIcon::Context);
  EXPECT_TRUE(BubbleTexts().isEmpty());
}

TEST_F(MainWindowTest, ACriticalErrorSignsOutShowsItsMessageAndEndsTheProgramOnce) {
  TestWindow& window = Window();
  ASSERT_TRUE(SignIn());
  TraceCapture trace;
  QString shown;
  int boxes = 0;
  // The act runs inside the first message box's own loop.
  OnNextModal([&](QWidget* modal) {
    ++boxes;
    // The second error arrives while the first one's message is up.
    PeerSignals::serviceInterrupted.Emit(PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    // Spinning here lets the second error be handled while the first box is still open; only one
    // box is expected.
    Spin(200);
    Click("Close", &shown)(modal);
  });
  PeerSignals::serviceInterrupted.Emit(PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Exiting app") > 0; }));
  EXPECT_EQ("Service Interruption Occurred. Uploading will be terminated.", shown);
  EXPECT_EQ(1, boxes);
  EXPECT_FALSE(window.getAccountSession().IsLoggedIn());
  EXPECT_EQ("", Text(&ConfigManager::GetCurrentRefreshToken));
  // Waits a further 300 ms so that a late second exit or stop would still be counted.
  Spin(300);
  EXPECT_EQ(1u, trace.Count("Exiting app"));
  EXPECT_EQ(1u, CountCalls("stop"));
}

TEST_F(MainWindowTest, QuitHidesTheIconAndEndsWithinTenSecondsEvenWhenTheStopHangs) {
  TestWindow& window = Window();
  TraceCapture trace;
  // From now on the bridge's stop blocks until released.
  _bridge->HangStops(true);
  auto begun = std::chrono::steady_clock::now();
  window.shutdownApp();
  // Right after the call the icon is still shown; it is expected gone within one second.
  EXPECT_TRUE(Tray()->isVisible()) << "the icon goes shortly after";
  ASSERT_TRUE(WaitFor([&] { return !Tray()->isVisible(); }, 1000));
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Exiting app") > 0; }, 15000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // Ten seconds on a timer, which a busy machine may deliver late.
  EXPECT_GT(seconds, 9.5);
  EXPECT_LT(seconds, 13.0);
  // Only the single stop was asked for, and it is recorded even though it never returned.
  EXPECT_EQ(std::vector<std::string>{"stop"}, _bridge->Calls());
  _bridge->HangStops(false);

  // A stop that answers ends the program at once.
  TearDown();
  SetUp();
  TestWindow& quick = Window();
  TraceCapture quickTrace;
  quick.shutdownApp();
  EXPECT_TRUE(WaitFor([&] { return quickTrace.Count("Exiting app") > 0; }, 2000));
}

TEST_F(MainWindowTest, QuitDuringTheSetupForgetsTheAccountAndTheMusicSource) {
  // With sharing -1 the window runs the setup wizard during its start, as the visited pages show.
  TheConfig->SetMusicFilesSharing(-1);
  TheConfig->SetEnableCrashReporting(false);
  TheConfig->SetUsername(QelUtf8String("someone@example.com"));
  TraceCapture trace;
  // The wizard runs inside the window's start; the quit (a termination
  // request) leaves it without asking.
  std::unique_ptr<WizardWalker> walker = Walker();
  std::string asked;
  // The quit is requested from inside the first page; asked staying empty shows no question was
  // asked.
  walker->then(WizardWalker::Answering([this](BasicWizardPage*) { _window->shutdownApp(); }, QMessageBox::Ok, &asked));
  Window();
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Exiting app") > 0; }));
  EXPECT_EQ(std::vector<int>{SetupWizard::PageIntro}, walker->visited);
  EXPECT_EQ("", asked);
  // Crash reporting was turned off before start and is expected on again after the quit.
  EXPECT_TRUE(TheConfig->GetEnableCrashReporting());
  EXPECT_EQ(-1, TheConfig->GetMusicFilesSharing());
  EXPECT_EQ("", Text(&ConfigManager::GetUsername));
  EXPECT_EQ(std::vector<std::string>{"stop"}, _bridge->Calls());
  EXPECT_FALSE(Tray()->isVisible());
}

TEST_F(MainWindowTest, SecondStartOpensTheSignInOrTheOptionsAndNothingDuringTheSetup) {
  TestWindow& window = Window();
  // Two different message texts are used below, each causing its action.
  window.singletonAppMsgReceived("Do I exist?");
  EXPECT_EQ((std::vector<bool>{false, true}), window.loginWindows);
  ASSERT_TRUE(SignIn());
  window.singletonAppMsgReceived("anything at all");
  QPointer<OptionsDlg> options;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<OptionsDlg*>(widget) && widget->isVisible()) options = qobject_cast<OptionsDlg*>(widget);
  }
  ASSERT_FALSE(options.isNull());
  // The options dialog opens on its upload tab.
  EXPECT_EQ("ui_uploadTab", options->findChild<QTabWidget*>("ui_tabWidget")->currentWidget()->objectName());
  // A second request brings the same dialog forward.
  window.changeOptions(104);
  EXPECT_TRUE(options->isVisible());
  // A finished dialog goes; a double click on the icon while signed in
  // shows the status in a new one.
  options->reject();
  // The rejected dialog is deleted; WaitFor's DeferredDelete send is what lets the QPointer clear.
  EXPECT_TRUE(WaitFor([&] { return options.isNull(); }, 2000));
  window.trayIconActivated(QSystemTrayIcon::DoubleClick);
  bool status = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    status |= qobject_cast<OptionsDlg*>(widget) != nullptr && widget->isVisible();
  }
  EXPECT_TRUE(status);

  // While the setup runs, nothing.
  TearDown();
  SetUp();
  TheConfig->SetMusicFilesSharing(-1);
  // Any real count differs from 99, which tells WaitFor the walker's step has run.
  size_t windowsDuringSetup = 99;
  std::unique_ptr<WizardWalker> walker = Walker();
  walker->then([&](BasicWizardPage* page) {
    _window->singletonAppMsgReceived("Do I exist?");
    windowsDuringSetup = _window->loginWindows.size();
    WizardWalker::Escape(QMessageBox::Ok)(page);
  });
  Window();
  EXPECT_TRUE(WaitFor([&] { return windowsDuringSetup != 99; }));
  EXPECT_EQ(0u, windowsDuringSetup);
  EXPECT_EQ(std::vector<int>{SetupWizard::PageIntro}, walker->visited) << "no window came over the wizard";
}

TEST_F(MainWindowTest, ClosingTheSignInAsksWhetherToExit) {
  TestWindow& window = Window();
  window.loginWindows.clear();
  QString shown;
  // Cancel keeps the program running and reopens the sign-in; the bridge is asked for nothing.
  OnNextModal(Click("Cancel", &shown));
  window.loginWindowRejected();
  EXPECT_EQ("Do you really want to exit?", shown);
  EXPECT_EQ(std::vector<bool>{true}, window.loginWindows);
  EXPECT_TRUE(_bridge->Calls().empty());

  TraceCapture trace;
  OnNextModal(Click("OK"));
  window.loginWindowRejected();
  EXPECT_TRUE(WaitFor([&] { return trace.Count("Exiting app") > 0; }));
}

TEST_F(MainWindowTest, DownloadsWriteTheirCheckpointAndCancelRestoresOnlyTheRunningKind) {
  // Purchased location 3 makes the download path come from the purchased last path, as checked
  // below.
  TheConfig->SetDownloadPurchasedLocation(3);
  TheConfig->SetDownloadPurchasedLastPath(QelUtf8String("/music/bought"));
  TheConfig->SetDownloadPurchasedIncrementalServerToken(111);
  TheConfig->SetDownloadPurchasedLastDownloadTime(1000);
  TheConfig->SetDownloadAllIncrementalServerToken(222);
  TheConfig->SetDownloadAllLastDownloadTime(2000);
  TheConfig->SetUserPurchasedTracksSince(12);
  TheConfig->SetTotalTrackCount(340);
  TheConfig->SetMusicFilesDownloaded(5);
  TheConfig->SetMusicTotalFilesToDownload(9);
  TestWindow& window = Window();
  EngineRequests requests;
  const int64_t before = time(nullptr);
  // Expected to copy the purchased token 111 and time 1000 into the in-progress checkpoint,
  // estimate 12 files, zero the counters and stamp a new purchased time.
  window.startDownload(true, true);
  EXPECT_EQ(std::vector<std::string>{"download purchased incremental"}, requests.All());
  EXPECT_TRUE(TheConfig->GetDownloadInProgressPurchasesOnly());
  EXPECT_EQ(111, TheConfig->GetDownloadInProgressIncrementalServerToken());
  EXPECT_EQ(1000, TheConfig->GetDownloadInProgressLastDownloadTime());
  EXPECT_EQ(12, TheConfig->GetMusicEstimatedFilesToDownload());
  EXPECT_EQ("/music/bought", Text(&ConfigManager::GetDownloadPath));
  EXPECT_EQ(0, TheConfig->GetMusicTotalFilesToDownload());
  EXPECT_EQ(0, TheConfig->GetMusicFilesDownloaded());
  EXPECT_TRUE(TheConfig->GetExportMusic());
  EXPECT_TRUE(TheConfig->GetDownloadMusic());
  EXPECT_GE(TheConfig->GetDownloadPurchasedLastDownloadTime(), before);
  EXPECT_EQ(2000, TheConfig->GetDownloadAllLastDownloadTime());

  // The service moved the purchased token on meanwhile.
  TheConfig->SetDownloadPurchasedIncrementalServerToken(119);
  // Restores the token and time of the running purchased kind from the checkpoint, 111 and 1000
  // rather than 119, and leaves the all-kind values unchanged.
  window.cancelDownload();
  EXPECT_EQ((std::vector<std::string>{"download purchased incremental", "cancel download"}), requests.All());
  EXPECT_EQ(111, TheConfig->GetDownloadPurchasedIncrementalServerToken());
  EXPECT_EQ(1000, TheConfig->GetDownloadPurchasedLastDownloadTime());
  EXPECT_EQ(222, TheConfig->GetDownloadAllIncrementalServerToken());
  EXPECT_EQ(2000, TheConfig->GetDownloadAllLastDownloadTime());

  // With location 2 the path comes from the music folder, and the all-kind estimate uses the total
  // count, 340.
  TheConfig->SetDownloadAllLocation(2);
  TheConfig->SetMyMusicFolder(QelUtf8String("/home/someone/Music"));
  window.startDownload(false, false);
  EXPECT_EQ(340, TheConfig->GetMusicEstimatedFilesToDownload());
  EXPECT_EQ("/home/someone/Music", Text(&ConfigManager::GetDownloadPath));
  EXPECT_FALSE(TheConfig->GetDownloadInProgressPurchasesOnly());
  EXPECT_EQ(222, TheConfig->GetDownloadInProgressIncrementalServerToken());
}

TEST_F(MainWindowTest, SignOutClearsTheAccountAndTheDownloadCheckpointsAndKeepsTheRest) {
  TestWindow& window = Window();
  // Not signed in: no bridge call and no new sign-in window.
  window.signOut(true);
  EXPECT_TRUE(_bridge->Calls().empty()) << "not signed in: nothing";
  EXPECT_EQ(std::vector<bool>{false}, window.loginWindows);

  ASSERT_TRUE(SignIn());
  TheConfig->SetPassword(QelUtf8String("secret"));
  TheConfig->SetDownloadAllLastDownloadTime(10);
  TheConfig->SetDownloadAllIncrementalServerToken(11);
  TheConfig->SetDownloadPurchasedLastDownloadTime(12);
  TheConfig->SetDownloadPurchasedIncrementalServerToken(13);
  TheConfig->SetAccountAutologon(1);
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetDownloadAllLocation(2);
  // Clears the password, tokens, username and both download checkpoints; auto-logon, sharing and
  // location stay, and a sign-in window opens.
  window.signOut(true);
  EXPECT_TRUE(WaitFor([&] { return CountCalls("stop") == 1; }));
  EXPECT_FALSE(window.getAccountSession().IsLoggedIn());
  QelUtf8String password;
  TheConfig->GetPassword(password);
  EXPECT_EQ(0u, password.GetSizeInBytes());
  EXPECT_EQ("", Text(&ConfigManager::GetCurrentAccessToken));
  EXPECT_EQ("", Text(&ConfigManager::GetCurrentRefreshToken));
  EXPECT_EQ("", Text(&ConfigManager::GetUsername));
  EXPECT_EQ(0, TheConfig->GetDownloadAllLastDownloadTime());
  EXPECT_EQ(0, TheConfig->GetDownloadAllIncrementalServerToken());
  EXPECT_EQ(0, TheConfig->GetDownloadPurchasedLastDownloadTime());
  EXPECT_EQ(0, TheConfig->GetDownloadPurchasedIncrementalServerToken());
  EXPECT_EQ(1, TheConfig->GetAccountAutologon());
  EXPECT_EQ(0, TheConfig->GetMusicFilesSharing());
  EXPECT_EQ(2, TheConfig->GetDownloadAllLocation());
  EXPECT_EQ((std::vector<bool>{false, true}), window.loginWindows);
}

TEST_F(MainWindowTest, RunningTheUploadSetupAgainAsksStopsWithAResetAndAsksTheServiceOffTheUiThread) {
  TestWindow& window = Window();
  ASSERT_TRUE(SignIn());
  QString shown;
  OnNextModal(Click("Cancel", &shown));
  // Cancel leaves the engine running: no reset stop, and the icon stays visible.
  window.rerunUploadSetupWizard();
  EXPECT_EQ("If you proceed to choose a new location, your current Brellow settings will be immediately lost.", shown);
  Spin(100);
  EXPECT_EQ(0u, CountCalls("stop reset"));
  EXPECT_TRUE(Tray()->isVisible());

  // Downloads on, so going ahead also cancels the download.
  TheConfig->SetDownloadMusic(true);
  EngineRequests requests;
  int closedOptions = 0;
  QObject::connect(&window, &MainWindow::CloseOptions, [&] { ++closedOptions; });
  // Marks how many service requests were made so far; only later ones are compared.
  int64_t since = Requests().size();
  OnNextModal(Click("Continue"));
  // Continue closes the options once, hides the icon and cancels the download before the UI
  // continues.
  window.rerunUploadSetupWizard();
  EXPECT_EQ(1, closedOptions);
  EXPECT_FALSE(Tray()->isVisible());
  EXPECT_EQ(std::vector<std::string>{"cancel download"}, requests.All());
  // The requests run on the account session's thread: the UI goes on, and
  // the setup opens at the music source once they returned.
  std::unique_ptr<WizardWalker> walker = Walker();
  std::string leave;
  walker->then(WizardWalker::Escape(QMessageBox::Ok, &leave));
  ASSERT_TRUE(WaitFor([&] { return !leave.empty(); }));
  EXPECT_EQ(std::vector<int>{SetupWizard::PageMusicSharing}, walker->visited);
  walker.reset();
  EXPECT_EQ(1u, CountCalls("stop reset"));
  std::vector<std::string> paths;
  Json::Value all = Requests();
  // Collects the paths of the requests made after the mark, in order.
  for (Json::Value::ArrayIndex i = static_cast<Json::Value::ArrayIndex>(since); i < all.size(); ++i) {
    paths.push_back(all[i]["path"].asString());
  }
  EXPECT_EQ((std::vector<std::string>{"/upzk/deleteuploadrequested", "/upzk/clientstate"}), paths);

  // No music source: no question, no reset.
  TearDown();
  SetUp();
  // Sharing 1 means no music source: no question and no reset stop.
  TheConfig->SetMusicFilesSharing(1);
  TestWindow& none = Window();
  walker = Walker();
  walker->then(WizardWalker::Escape(QMessageBox::Ok));
  none.rerunUploadSetupWizard();
  // Two plain stops are expected: one for the rerun and one for the quit after the setup is left.
  EXPECT_TRUE(WaitFor([&] { return CountCalls("stop") == 2; })) << "the stop, then the quit of the abandoned setup";
  EXPECT_EQ(0u, CountCalls("stop reset"));
}

// change picks the slot to call; problems and running set the starting state; resets and
// recordsTime are the expected effects.
struct NetworkCase {
  const char* change;
  bool problems;
  bool running;
  size_t resets;
  bool recordsTime;
};

TEST_F(MainWindowTest, NetworkChangesRestartOnlyARunningEngineWithProblemsAndNeverTwice) {
  const NetworkCase cases[] = {
      {"reachable", true, true, 1, true},    {"reachable", false, true, 0, true}, {"reachable", true, false, 0, true},
      {"switched", true, true, 1, false},    {"switched", false, true, 0, false}, {"wake", true, true, 1, false},
      {"unreachable", true, true, 0, false},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.change << " problems " << c.problems << " running " << c.running);
    TestWindow& window = Window();
    // Running is reported directly, without going through the bridge.
    if (c.running) window.peerStarted(true);
    TheConfig->SetCommunicationProblems(c.problems);
    // With the time at 0, recordsTime checks that the change stamped a time within the last five
    // seconds.
    TheConfig->SetConnectionResetTime(0);
    auto change = [&] {
      if (std::string(c.change) == "reachable") window.networkReachable();
      if (std::string(c.change) == "switched") window.networkSwitched();
      if (std::string(c.change) == "wake") window.systemWakeUp();
      if (std::string(c.change) == "unreachable") window.networkUnreachable();
    };
    // Two changes before the first restart has reported back.
    change();
    change();
    Spin(100);
    Settle();
    EXPECT_EQ(c.resets, CountCalls("reset"));
    EXPECT_EQ(c.recordsTime, TheConfig->GetConnectionResetTime() >= time(nullptr) - 5);
    if (c.resets == 1) {
      // Once the restart reported its start, a later change may restart again.
      change();
      EXPECT_TRUE(WaitFor([&] { return CountCalls("reset") == 2; }));
    }
    TearDown();
    SetUp();
  }
}

}  // namespace

#include "MainWindowTest.moc"
