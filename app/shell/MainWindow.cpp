/*
 * Runs the tray program's main window, which stays hidden and acts as parent and controller for
 * the tray icon and its menu, the sign-in, options, setup and troubleshooting dialogs, and the
 * notification balloons. The constructor wires the application's system signals, the tray and the
 * engine bridge, then on the first pass of the event loop picks one start mode: setup wizard,
 * resume after restart, or sign-in. Engine start, stop and reset go as queued signals to the
 * bridge, whose replies come back to peerStarted, peerStopped and peerReset. _postStartAction, set
 * by a restart or by the wizard, tells peerStarted what to do once and is then cleared. Shutdown
 * quits when the engine reports it has stopped or when a timeout fires, whichever comes first.
 */
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <ctime>

#include "Core/PeerMain.h"
#include "Core/status/StatusData.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Callable.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "app/shell/AppObject.h"
#include "app/shell/BubbleWindow.h"
#include "app/shell/PeerInterface.h"
#include "app/ui/AppUtils.h"
#include "app/ui/DownloadLocation.h"
#include "app/ui/DownloadStatus.h"
#include "app/ui/LoginDlg.h"
#include "app/ui/QTMainEventLoop.h"
#include "app/ui/UploadStatus.h"

namespace {

// Object name given to every balloon, so trayIconActivated can find and close open balloons among
// the top-level widgets.
const char kBubbleName[] = "SystemTrayWindow";
const char kHeadphones[] = "<img src=\":/logo/Icon16x16x32bits.png\">";

// Copies the UTF-8 bytes with an explicit size, so the result does not depend on a terminating
// zero.
QelUtf8String ToUtf8(const QString& text) {
  QByteArray bytes = text.toUtf8();
  return QelUtf8String(bytes.constData(), bytes.size());
}

// A translated bubble text: its "<br/>" breaks stay, everything else is
// escaped, and %1 becomes the icon.
QString BubbleHtml(const QString& translated) {
  // Escaping happens per piece and arg() runs last, so the image tag put in for %1 stays markup.
  // Example: "A<br/>B & %1" gives "A<br/>B &amp; " followed by the icon's img tag.
  QStringList lines = translated.split("<br/>");
  for (QString& line : lines) line = line.toHtmlEscaped();
  return lines.join("<br/>").arg(kHeadphones);
}

// Menu texts treat "&" as a mnemonic marker.
QString MenuText(const QString& text) { return QString(text).replace('&', "&&"); }

// Runs on the account session's own thread: the two requests of the upload
// setup, then the setup itself back on the main thread.
class UploadSetupRequests : public Callable {
 public:
  UploadSetupRequests(AccountSession* session, std::function<void()> done) : _session(session), _done(done) {}
  // Runs on the session's thread, so the blocking requests never stall the UI. A failed drop is
  // only logged, and the client-state request and the completion call still run.
  void Execute() override {
    if (!_session->DeleteUploadRequestedTracks()) {
      QEL_TRACE(QEL_TRACE_WARNING, "The tracks waiting for upload could not be dropped");
    }
    _session->performClientState();
    // _done is the caller's hop back to the main thread; it must not touch widgets itself, because
    // it still runs on the session's thread.
    _done();
  }

 private:
  AccountSession* _session;
  std::function<void()> _done;
};

void LogBubblePlace(const BubbleWindow* bubble, const QRect& tray) {
  QEL_TRACE(QEL_TRACE_INFO, "Bubble at %d,%d %dx%d for the tray icon at %d,%d %dx%d", bubble->x(), bubble->y(),
            bubble->width(), bubble->height(), tray.x(), tray.y(), tray.width(), tray.height());
}

}  // namespace

MainWindow::MainWindow(AppObject* app) : MainWindow(app, nullptr) {}

// A null bridge means the engine runs behind the shared PeerInterface, on its own thread.
MainWindow::MainWindow(AppObject* app, QObject* bridge)
    : QMainWindow(nullptr),
      _criticalErrorShown(false),
      _shuttingDown(false),
      _peerRunning(false),
      _connectors(new ConnectorGroup<MainWindow>(this, QTMainEventLoop::instance())),
      _trayIcon(nullptr),
      _trayMenu(nullptr),
      _statusAction(nullptr),
      _statusSeparator(nullptr),
      _pauseAction(nullptr),
      _menuTimer(nullptr),
      _postStartAction(0),
      _bridge(bridge),
      _messageSupportCheck(
          [] { return QSystemTrayIcon::supportsMessages() && QSystemTrayIcon::isSystemTrayAvailable(); }),
      _networkResetPending(false),
      _uploadSetupPending(false) {
  QGuiApplication::setApplicationDisplayName(tr("Brellow", "Application name in window title and in strings"));

  if (_bridge == nullptr) {
    PeerInterface* peer = PeerInterface::instance();
    peer->start(QThread::InheritPriority);
    // Moving the thread object into itself makes the queued StartPeer/StopPeer/ResetPeer slots run
    // on the engine thread, not on the UI thread.
    peer->moveToThread(peer);
    _bridge = peer;
  }
  // The session starts before the tray and the start mode, so login signals and the queued upload
  // requests have somewhere to go.
  _accountSession.Startup();

  // On failure, a modal box is shown before the tray exists, and then the program quits.
  if (app != nullptr && !app->InitFromMainWindow()) {
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    tr("Application initialization failed.", "Message box at start-up"), QMessageBox::Close);
    box.setDefaultButton(QMessageBox::Close);
    box.setEscapeButton(QMessageBox::Close);
    box.exec();
    exitApplication();
  }
  if (app == nullptr) {
    QEL_TRACE(QEL_TRACE_WARNING, "Missing Application object.");
  } else {
    // The window registers itself with the application object, which header code leaves null until
    // this point.
    app->mainWindow = this;
    connectApplication(app);
  }
  buildTray();
  // The window is only a parent for dialogs and message boxes and is never shown; the tray icon is
  // the user's entry point.
  hide();

  // Read once, here: the deferred start below uses the value from construction time even if the
  // preferences change before it runs.
  const int sharing = TheConfig->GetMusicFilesSharing();
  connect(_trayMenu, &QMenu::aboutToShow, this, &MainWindow::updateMenu);
  // While the menu is open, the timer refreshes it every second (its interval is set in
  // buildTray); it stops when the menu hides.
  connect(_trayMenu, &QMenu::aboutToShow, _menuTimer, QOverload<>::of(&QTimer::start));
  connect(_trayMenu, &QMenu::aboutToHide, _menuTimer, &QTimer::stop);
  connect(_menuTimer, &QTimer::timeout, this, &MainWindow::updateMenu);
  connect(_trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::runLoginWindowIfNeeded);
  connect(_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
  connectBridge();
  _connectors->Connect(PeerSignals::serviceInterrupted, &MainWindow::onCriticalError);
  _connectors->Connect(AccountSessionSignals::loginAttemptComplete, &MainWindow::onLoginAttemptComplete);

  // Deferred to the first pass of the event loop, so the constructor returns and the caller can
  // enter exec() before any modal wizard or login dialog opens.
  QTimer::singleShot(0, this, [this, sharing] {
    if (sharing == SHARING_NOT_CHOSEN) {
      StartWithWizard();
    } else if (TheConfig->GetRestartingForUpdate() || TheConfig->GetRestartPurpose() != 0) {
      QEL_TRACE(QEL_TRACE_INFO, "Restarting after update or setup");
      StartFromRestart();
    } else {
      StartWithLogin();
    }
  });
}

// Dialogs and the signal connectors are released in an explicit order before the members' own
// destruction, with the wizard last.
MainWindow::~MainWindow() {
  _loginDlg.reset();
  _troubleshooter.reset();
  _optionsDlg.reset();
  _connectors.reset();
  _wizard.reset();
}

void MainWindow::connectApplication(AppObject* app) {
  connect(app, &AppObject::systemWakeUp, this, &MainWindow::systemWakeUp);
  connect(app, &AppObject::networkReachable, this, &MainWindow::networkReachable);
  connect(app, &AppObject::networkUnreachable, this, &MainWindow::networkUnreachable);
  connect(app, &AppObject::networkSwitched, this, &MainWindow::networkSwitched);
  connect(app, &AppObject::shutdownApp, this, &MainWindow::shutdownApp);
  connect(app, &AppObject::shutdownAppForUpdate, this, &MainWindow::shutdownAppForUpdate);
  connect(app, &AppObject::messageReceived, this, &MainWindow::singletonAppMsgReceived);
}

void MainWindow::buildTray() {
  QIcon windowIcon;
  for (const char* file :
       {":/logo/Icon16x16x32bits.png", ":/logo/Icon32x32x32bits.png", ":/logo/Icon48x48x32bits.png"}) {
    windowIcon.addFile(file);
  }
  QApplication::setWindowIcon(windowIcon);
  setCentralWidget(new QWidget(this));

  auto makeAction = [this](const char* name, const QString& text, QAction::MenuRole role) {
    QAction* action = new QAction(text, this);
    if (name != nullptr) action->setObjectName(name);
    action->setMenuRole(role);
    return action;
  };
  // The status line's text is filled in by updateMenu. Its role and the pause action's role keep
  // platform menus from moving them.
  _statusAction = makeAction(nullptr, QString(), QAction::ApplicationSpecificRole);
  QAction* options = makeAction("actionOptions", tr("Options...", "Tray menu"), QAction::PreferencesRole);
  QAction* player =
      makeAction("actionGoToCloud", tr("Go to music player", "Tray menu"), QAction::ApplicationSpecificRole);
  QAction* troubleshoot =
      makeAction("actionTroubleshoot", tr("Run troubleshooter", "Tray menu"), QAction::ApplicationSpecificRole);
  QAction* help = makeAction("actionFAQ", tr("Help", "Tray menu"), QAction::ApplicationSpecificRole);
  _pauseAction = makeAction("actionPause", QString(), QAction::ApplicationSpecificRole);
  QAction* quit = makeAction("actionQuit", tr("Quit", "Tray menu"), QAction::QuitRole);

  _trayMenu = new QMenu(this);
  _trayMenu->addAction(_statusAction);
  _trayMenu->addAction(_pauseAction);
  // The separator is kept so that updateMenu can hide it together with the status line when
  // nothing is shared.
  _statusSeparator = _trayMenu->addSeparator();
  _trayMenu->addAction(options);
  _trayMenu->addAction(player);
  _trayMenu->addSeparator();
  _trayMenu->addAction(troubleshoot);
  _trayMenu->addAction(help);
  _trayMenu->addSeparator();
  _trayMenu->addAction(quit);

  _trayIcon = new QSystemTrayIcon(QIcon(":/logo/Icon16x16x32bits.png"), this);
  _trayIcon->setToolTip(QGuiApplication::applicationDisplayName());

  _menuTimer = new QTimer(this);
  _menuTimer->setInterval(1000);
  _menuTimer->start();

  connect(quit, &QAction::triggered, this, &MainWindow::shutdownApp);
  connect(options, &QAction::triggered, this, [this] { changeOptions(); });
  connect(player, &QAction::triggered, this, &MainWindow::showZephrin);
  connect(help, &QAction::triggered, this, &MainWindow::ShowFaq);
  connect(_pauseAction, &QAction::triggered, this, &MainWindow::PauseAction);
  connect(troubleshoot, &QAction::triggered, this, &MainWindow::troubleshootTool);
  connect(_statusAction, &QAction::triggered, this, &MainWindow::showStatus);
}

void MainWindow::connectBridge() {
  // String-based queued connections: the bridge is a plain QObject whose slots run in its own
  // thread. Shutdown and restart later add UniqueConnection links to the same peerStopped signal.
  connect(this, SIGNAL(StartPeer()), _bridge, SLOT(StartPeer()), Qt::QueuedConnection);
  connect(this, SIGNAL(StopPeer(bool)), _bridge, SLOT(StopPeer(bool)), Qt::QueuedConnection);
  connect(this, SIGNAL(ResetPeer(bool)), _bridge, SLOT(ResetPeer(bool)), Qt::QueuedConnection);
  connect(_bridge, SIGNAL(peerStarted(bool)), this, SLOT(peerStarted(bool)), Qt::QueuedConnection);
  connect(_bridge, SIGNAL(peerStopped(bool)), this, SLOT(peerStopped(bool)), Qt::QueuedConnection);
  connect(_bridge, SIGNAL(peerReset(bool)), this, SLOT(peerReset(bool)), Qt::QueuedConnection);
}

// Start modes.

void MainWindow::StartWithLogin(bool forceAutoLogin) {
  _trayIcon->setVisible(true);
  // The auto-logon flag, or a restart, signs in silently with the stored refresh token; otherwise
  // the login dialog is created and shown.
  if (forceAutoLogin || TheConfig->GetAccountAutologon() == 1) {
    AccountSessionSignals::loginWithRefreshToken.Emit();
  } else {
    showLoginWindow(false);
  }
}

void MainWindow::StartWithWizard(SetupWizard::PageId pageId) {
  // A first setup always turns crash reporting on before the wizard opens.
  TheConfig->SetEnableCrashReporting(true);
  runSetupWizard(pageId);
}

void MainWindow::StartFromRestart() {
  // Read before anything is cleared, because the update branch returns without resetting the
  // purpose.
  const int purpose = TheConfig->GetRestartPurpose();
  if (TheConfig->GetRestartingForUpdate()) {
    TheConfig->SetRestartingForUpdate(false);
    StartWithLogin(true);
    return;
  }
  switch (purpose) {
    case 0: return;
    // Purpose 1 is left stored: when sign-in succeeds, onLoginAttemptComplete finds it, clears it
    // and opens the music-sharing page of the setup.
    case 1: StartWithLogin(true); return;
    // Restart purposes map to post-start actions: 2 gives 1 (first-run message only), 3 gives 3
    // (full download) and 4 gives 2 (purchases only). For example, purpose 4 leads peerStarted to
    // start a purchases-only download and show the message after 5 s.
    case 2: _postStartAction = 1; break;
    case 3: _postStartAction = 3; break;
    case 4: _postStartAction = 2; break;
    default: QEL_TRACE(QEL_TRACE_ERROR, "Unexpected restart purpose: %i", purpose); break;
  }
  // The purpose is cleared before signing in, so a crash during start-up does not repeat the
  // action.
  TheConfig->SetRestartPurpose(0);
  StartWithLogin(true);
}

void MainWindow::runSetupWizard(SetupWizard::PageId pageId) {
  // Deleting a wizard whose pages are on screen would pull them from under
  // their own modal loop.
  if (_wizard && _wizard->isRunning()) {
    QEL_TRACE(QEL_TRACE_WARNING, "The setup is already running");
    return;
  }
  std::unique_ptr<SetupWizard> wizard(new SetupWizard(this, pageId));
  _wizard = std::move(wizard);
  connect(_wizard.get(), &SetupWizard::startPeer, this, &MainWindow::StartPeer);
  connect(_wizard.get(), &SetupWizard::stopPeer, this, &MainWindow::processStopPeer);
  // Modal: this blocks, with a nested event loop, until the wizard closes. Meanwhile shutdownApp
  // may cancel it and set _shuttingDown.
  _wizard->exec();
  TheConfig->FlushPreferences();
  _postStartAction = _wizard->getFinishAction();
  // A finish action of 0, or a shutdown during the wizard, falls through: the stored account and
  // the sharing choice are wiped, so the next start runs the setup again, and the program quits.
  // The _wizard object is kept in that case, and reopenApp checks for it.
  if (_postStartAction != 0 && !_shuttingDown) {
    _wizard.reset();
    _trayIcon->setVisible(true);
    emit StartPeer();
    return;
  }
  TheConfig->SetUsername(QelUtf8String(""));
  TheConfig->SetPassword(QelUtf8String(""));
  TheConfig->SetMusicFilesSharing(SHARING_NOT_CHOSEN);
  shutdownApp();
}

void MainWindow::rerunUploadSetupWizard() {
  // While the two requests are still pending, a second request does nothing, so only one setup can
  // be queued.
  if (_uploadSetupPending) return;
  // The warning is skipped when nothing is shared, since there are no settings to lose.
  if (TheConfig->GetMusicFilesSharing() != SHARING_NONE) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    tr("If you proceed to choose a new location, your current Brellow settings will be immediately "
                       "lost.",
                       "Warning before the upload setup runs again"),
                    QMessageBox::Cancel, this);
    QPushButton* proceed =
        box.addButton(tr("Continue", "Warning before the upload setup runs again"), QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Cancel);
    AppUtils::ShowAndPositionInCenter(&box);
    box.exec();
    if (box.clickedButton() != proceed) return;
  }
  emit CloseOptions();
  _trayIcon->hide();
  // The stop is queued to the engine before the requests are queued to the session's thread, and
  // the pending flag goes up before either can finish.
  processStopPeer(true);
  // The two requests block for as long as the service takes: they run on
  // the account session's thread, queued behind the stop, and the setup
  // opens when they have returned.
  _uploadSetupPending = true;
  // Posted to this object: a window destroyed before the requests return
  // drops the call with its other pending events.
  _accountSession.QueueCallable(new UploadSetupRequests(&_accountSession, [this] {
    QMetaObject::invokeMethod(
        this, [this] { runUploadSetupAfterRequests(); }, Qt::QueuedConnection);
  }));
}

void MainWindow::runUploadSetupAfterRequests() {
  // Cleared first, so the upload setup can be requested again even if shutdown has started.
  _uploadSetupPending = false;
  if (_shuttingDown) return;
  runSetupWizard(SetupWizard::PageMusicSharing);
}

// Sign-in results and the engine.

void MainWindow::onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry) {
  if (result == AccountSessionSignals::LOGIN_OK) {
    // A login that finishes while the wizard is open is left to the wizard, which starts the
    // engine itself through its startPeer signal.
    if (_wizard && _wizard->isRunning()) return;
    if (TheConfig->GetRestartPurpose() == 1) {
      TheConfig->SetRestartPurpose(0);
      runSetupWizard(SetupWizard::PageMusicSharing);
      return;
    }
    QEL_TRACE(QEL_TRACE_INFO, "Logged in, starting peer");
    // A successful sign-in re-arms the critical-error box, which onCriticalError shows once per
    // signed-in period.
    _criticalErrorShown = false;
    emit StartPeer();
    return;
  }
  // Failures that the session will retry stay silent. The 100 ms delay lets the tray settle before
  // a balloon asks it for its place.
  if (willRetry) return;
  if (result == AccountSessionSignals::LOGIN_SIGN_IN_AGAIN) {
    QTimer::singleShot(100, this, &MainWindow::showPleaseLoginMessage);
  } else if (result == AccountSessionSignals::LOGIN_SIGN_IN_AGAIN_AFTER_UPGRADE) {
    QTimer::singleShot(100, this, &MainWindow::showPleaseLoginUpgradeMessage);
  } else if (!_wizard && !_loginDlg) {
    showLoginWindow(false);
  }
}

void MainWindow::peerStarted(bool success) {
  // This is the only place that clears the reset guard, so any engine start reply lets a new
  // network-driven reset through.
  _networkResetPending = false;
  if (success) {
    _peerRunning = true;
  } else {
    QEL_ASSERT(success);
  }
  // The context menu is attached only once the engine has replied, so the menu's actions are not
  // offered earlier.
  _trayIcon->setContextMenu(_trayMenu);
  // Action 2 downloads purchases only and action 3 downloads everything, both with the message 5 s
  // later. Any other nonzero value only shows the message after 100 ms. Each action runs once,
  // since the value is cleared below.
  switch (_postStartAction) {
    case 0: break;
    case 2:
      QTimer::singleShot(5000, this, &MainWindow::showFirstRunMessage);
      startDownload(true, false);
      break;
    case 3:
      QTimer::singleShot(5000, this, &MainWindow::showFirstRunMessage);
      startDownload(false, false);
      break;
    default: QTimer::singleShot(100, this, &MainWindow::showFirstRunMessage); break;
  }
  _postStartAction = 0;
}

void MainWindow::peerStopped(bool success) {
  if (success) {
    _peerRunning = false;
  } else {
    QEL_ASSERT(success);
  }
}

void MainWindow::peerReset(bool success) {
  if (!success) QEL_ASSERT(success);
}

void MainWindow::startDownload(bool purchasesOnly, bool incremental) {
  // The target folder depends on the kind of download and is passed as UTF-8.
  PeerRequestDownload(purchasesOnly, incremental, ToUtf8(DownloadLocation::getComputedDownloadLocation(purchasesOnly)));
}

void MainWindow::cancelDownload() { PeerCancelDownload(); }

void MainWindow::processStopPeer(bool resetUploadDb) {
  // The upload database is reset only when the caller asks for it and music is shared. Any running
  // download is cancelled before the engine stops with a reset.
  if (!resetUploadDb || TheConfig->GetMusicFilesSharing() == SHARING_NONE) {
    emit StopPeer(false);
    return;
  }
  if (TheConfig->GetDownloadMusic()) cancelDownload();
  emit StopPeer(true);
}

void MainWindow::signOut(bool loginDialog) {
  // Does nothing when not signed in.
  if (!_accountSession.IsLoggedIn()) return;
  processStopPeer(false);
  hide();
  _accountSession.Logout();
  TheConfig->SetPassword(QelUtf8String(""));
  TheConfig->SetCurrentAccessToken(QelUtf8String(""));
  TheConfig->SetCurrentRefreshToken(QelUtf8String(""));
  TheConfig->SetUsername(QelUtf8String(""));
  // Besides the credentials and tokens, the download times and incremental server tokens go back
  // to zero, so the next account's downloads do not carry over this account's progress.
  TheConfig->SetDownloadAllLastDownloadTime(0);
  TheConfig->SetDownloadAllIncrementalServerToken(0);
  TheConfig->SetDownloadPurchasedLastDownloadTime(0);
  TheConfig->SetDownloadPurchasedIncrementalServerToken(0);
  if (loginDialog) showLoginWindow(true);
}

void MainWindow::shutdownApp() {
  _shuttingDown = true;
  // A running wizard is only cancelled here. Its exec() then returns in runSetupWizard, which sees
  // _shuttingDown and calls this method again to finish the shutdown.
  if (_wizard && _wizard->isRunning()) {
    _wizard->cancel();
    return;
  }
  hide();
  // The tray icon hides 100 ms later, not at once, which gives the click that started the shutdown
  // time to end.
  QTimer::singleShot(100, _trayIcon, &QSystemTrayIcon::hide);
  _accountSession.Logout();
  // Whichever comes first, the engine's stop reply or the kExitTimeoutMs timer, quits the program.
  // UniqueConnection keeps repeated calls from adding the link twice.
  connect(_bridge, SIGNAL(peerStopped(bool)), this, SLOT(exitApplication()),
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
  QTimer::singleShot(kExitTimeoutMs, this, &MainWindow::exitApplication);
  processStopPeer(false);
}

void MainWindow::shutdownAppForUpdate() {
  QEL_TRACE(QEL_TRACE_INFO, "Shutting down for update");
  TheConfig->SetRestartingForUpdate(true);
  shutdownApp();
}

void MainWindow::restartUi(bool resetDb) {
  hide();
  _trayIcon->hide();
  // When the engine reports it has stopped, relaunchUi runs, and it goes through the full shutdown
  // path.
  connect(_bridge, SIGNAL(peerStopped(bool)), this, SLOT(relaunchUi()),
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
  processStopPeer(resetDb);
}

void MainWindow::relaunchUi() { shutdownApp(); }

void MainWindow::exitApplication() {
  QEL_TRACE(QEL_TRACE_INFO, "Exiting app");
  // Only asks the event loop to end; cleanup happens as the stack unwinds in the caller of exec().
  QApplication::quit();
}

// Network changes.

void MainWindow::restartAfterNetworkChange() {
  // The engine is reset only when communication problems were recorded and the engine is running.
  // A reset already in flight absorbs repeated network events until peerStarted clears the guard.
  if (!TheConfig->GetCommunicationProblems() || !_peerRunning) return;
  if (_networkResetPending) {
    QEL_TRACE(QEL_TRACE_INFO, "An engine restart is already on its way");
    return;
  }
  _networkResetPending = true;
  emit ResetPeer(false);
}

void MainWindow::networkReachable() {
  QEL_TRACE(QEL_TRACE_INFO, "MainWindow::networkReachable()");
  restartAfterNetworkChange();
  // The reset time is stored on every reachable event, even when no reset was sent.
  TheConfig->SetConnectionResetTime(static_cast<int32_t>(time(nullptr)));
}

// Only logged: with the network gone, a reset could not reconnect.
void MainWindow::networkUnreachable() { QEL_TRACE(QEL_TRACE_INFO, "MainWindow::networkUnreachable()"); }

void MainWindow::networkSwitched() {
  QEL_TRACE(QEL_TRACE_INFO, "MainWindow::networkSwitched()");
  restartAfterNetworkChange();
}

void MainWindow::systemWakeUp() {
  QEL_TRACE(QEL_TRACE_INFO, "MainWindow::systemWakeUp()");
  restartAfterNetworkChange();
}

// The tray.

bool MainWindow::pausedFlags() const {
  // Pause and resume always set the upload and download flags together, so the upload flag stands
  // for both.
  const bool uploads = TheConfig->GetUserUploadsPaused();
  if (uploads != TheConfig->GetUserDownloadsPaused()) {
    QEL_ASSERT(TheConfig->GetUserUploadsPaused() == TheConfig->GetUserDownloadsPaused());
  }
  return uploads;
}

void MainWindow::updateMenu() {
  UploadStatus upload;
  DownloadStatus download;
  const bool statusShown = TheConfig->GetMusicFilesSharing() != SHARING_NONE;
  _statusAction->setVisible(statusShown);
  _statusSeparator->setVisible(statusShown);
  // Escaped for the menu, because the progress text may contain "&".
  if (statusShown) _statusAction->setText(MenuText(upload.getProgressText()));
  const bool paused = pausedFlags();
  // Pause is offered only while uploads remain or a download runs. While paused, the status line
  // is greyed out.
  _pauseAction->setVisible(StatusData::IsUploadIncomplete() || download.isDownloading());
  _statusAction->setEnabled(!paused);
  _pauseAction->setText(paused ? tr("Resume", "Tray menu") : tr("Pause", "Tray menu"));
}

void MainWindow::PauseAction() {
  const bool paused = pausedFlags();
  QEL_TRACE(QEL_TRACE_INFO, "User Selected %s", paused ? "Resume" : "Pause");
  // Both flags flip to the same value, which keeps the pairing that pausedFlags checks.
  TheConfig->SetUserUploadsPaused(!paused);
  TheConfig->SetUserDownloadsPaused(!paused);
  _trayIcon->setIcon(QIcon(":/logo/Icon32x32x32bits.png"));
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  // Any tray activation brings the program's visible windows forward and removes open balloons
  // before acting.
  raiseAllOwnedWindows();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == kBubbleName) widget->close();
  }
  runLoginWindowIfNeeded();
  if (reason == QSystemTrayIcon::DoubleClick && _accountSession.IsLoggedIn()) {
    showStatus();
  } else if (reason == QSystemTrayIcon::Context && _trayMenu->windowOpacity() != 1.0) {
    _trayMenu->setWindowOpacity(1.0);
  }
}

void MainWindow::raiseAllOwnedWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    widget->raise();
    widget->activateWindow();
  }
}

bool MainWindow::runLoginWindowIfNeeded() {
  // Returns false when signed in or while a login is running, and callers then do their own action
  // instead.
  if (_accountSession.IsLoggedIn() || _accountSession.IsLoginInProgress()) return false;
  showLoginWindow(true);
  return true;
}

void MainWindow::openStatusLink(QString url) {
  // Unknown link names are ignored.
  if (url == "troubleshoot") {
    troubleshootTool();
  } else if (url == "canceldownload") {
    cancelDownload();
  } else if (url == "pause") {
    PauseAction();
  }
}

void MainWindow::ShowFaq() { AppUtils::OpenHelpTopic(0); }

void MainWindow::showZephrin() { AppUtils::OpenMusicWebapp(true, false); }

void MainWindow::showStatus() { changeOptions(OptionsDlg::TabStatus); }

// Windows.

void MainWindow::showLoginWindow(bool show) {
  // An existing dialog is only brought forward, so there is never more than one. When show is
  // false, the dialog is created hidden.
  if (_loginDlg) {
    _loginDlg->raise();
    _loginDlg->activateWindow();
    return;
  }
  std::unique_ptr<LoginDlg> dialog(new LoginDlg(this));
  _loginDlg = std::move(dialog);
  connect(_loginDlg.get(), &QDialog::rejected, this, &MainWindow::loginWindowRejected);
  connect(_loginDlg.get(), &QDialog::accepted, this, &MainWindow::loginWindowAccepted);
  if (show) _loginDlg->showDialog();
}

void MainWindow::loginWindowAccepted() {
  // The dialog is still inside its own signal.
  if (_loginDlg) _loginDlg.release()->deleteLater();
}

// The rejected dialog is scheduled for deletion first, so the showLoginWindow call below creates a
// new one instead of raising the closing one.
void MainWindow::loginWindowRejected() {
  if (_loginDlg) _loginDlg.release()->deleteLater();
  centreForMessages();
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                  tr("Do you really want to exit?", "After the sign-in window was closed"),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  if (box.exec() == QMessageBox::Ok) {
    shutdownApp();
  } else {
    showLoginWindow(true);
  }
}

void MainWindow::changeOptions(int tabIndex) {
  // A visible dialog is re-centred and kept, tab and all. A hidden one is replaced by a new dialog
  // on the requested tab.
  if (_optionsDlg && _optionsDlg->isVisible()) {
    AppUtils::ShowAndPositionInCenter(_optionsDlg.get());
    return;
  }
  std::unique_ptr<OptionsDlg> dialog(new OptionsDlg(static_cast<OptionsDlg::TabName>(tabIndex)));
  _optionsDlg = std::move(dialog);
  OptionsDlg* options = _optionsDlg.get();
  connect(options, &OptionsDlg::restartUi, this, &MainWindow::restartUi);
  // The restart request is wired once, when the dialog opens: when signed in it resets the engine;
  // when signed out it only stops it, passing on the same flag.
  if (_accountSession.IsLoggedIn()) {
    connect(options, &OptionsDlg::restartPeer, this, &MainWindow::ResetPeer);
  } else {
    connect(options, &OptionsDlg::restartPeer, this, &MainWindow::processStopPeer);
  }
  connect(options, &OptionsDlg::signOut, this, &MainWindow::signOut);
  connect(options, &OptionsDlg::showZephrin, this, &MainWindow::showZephrin);
  connect(options, &OptionsDlg::startDownload, this, &MainWindow::startDownload);
  connect(options, &OptionsDlg::openStatusLink, this, &MainWindow::openStatusLink);
  connect(options, &OptionsDlg::rerunUploadSetupWizard, this, &MainWindow::rerunUploadSetupWizard);
  connect(options, &QDialog::finished, this, &MainWindow::optionsFinished);
  // Lets rerunUploadSetupWizard close the dialog before the setup opens.
  connect(this, &MainWindow::CloseOptions, options, &QDialog::reject);
}

void MainWindow::optionsFinished() {
  if (_optionsDlg) _optionsDlg.release()->deleteLater();
}

void MainWindow::troubleshootTool() {
  // Replacing the pointer destroys any previous troubleshooter, so at most one exists.
  std::unique_ptr<TroubleshootingToolDlg> troubleshooter(new TroubleshootingToolDlg(&_accountSession));
  _troubleshooter = std::move(troubleshooter);
}

void MainWindow::singletonAppMsgReceived(QString message) {
  QEL_TRACE(QEL_TRACE_INFO, "Msg received from other instance <%s>", message.toUtf8().constData());
  reopenApp();
}

void MainWindow::reopenApp() {
  // While a wizard object exists, requests from other instances are ignored; otherwise they open
  // sign-in or the options' upload tab.
  if (_wizard) return;
  if (!runLoginWindowIfNeeded()) changeOptions(OptionsDlg::TabUpload);
}

// Messages.

void MainWindow::centreForMessages() {
  // Message boxes open centred on their parent; this one stays hidden.
  QScreen* screen = QGuiApplication::primaryScreen();
  // With no screen, the window stays where it is.
  if (screen == nullptr) return;
  QRect frame = geometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

QRect MainWindow::trayGeometry() const {
  QRect geometry = _trayIcon->geometry();
  if (geometry.isValid() && !geometry.isEmpty()) return geometry;
  // No tray reported a place: the bubble hangs from the top right corner,
  // where most desktops keep their tray.
  QScreen* screen = QGuiApplication::primaryScreen();
  // Example: an available area of 1920x1040 at 0,0 gives a 24x24 square at 1896,0. Its centre
  // falls in the right and upper halves, so the balloon uses the left-pointer picture and hangs
  // below.
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  return QRect(available.right() - 23, available.top(), 24, 24);
}

void MainWindow::showTrayBubble(const QString& html, int milliseconds) {
  const QRect tray = trayGeometry();
  // The balloon deletes itself when it closes, so no pointer to it is kept; the close timer and
  // the follow timer are tied to its lifetime.
  BubbleWindow* bubble = new BubbleWindow(this, tray, html);
  bubble->setObjectName(kBubbleName);
  LogBubblePlace(bubble, tray);
  QTimer::singleShot(milliseconds, bubble, &QWidget::close);
  // A tray that has not embedded the icon yet, or that moves or resizes it,
  // reports its place late: the balloon follows the icon while it shows.
  QTimer* follow = new QTimer(bubble);
  // placed is a mutable copy inside the lambda, so each balloon compares against the place it last
  // used and moves only when the tray reports a new place.
  connect(follow, &QTimer::timeout, bubble, [this, bubble, placed = tray]() mutable {
    const QRect now = trayGeometry();
    if (now == placed) return;
    placed = now;
    bubble->placeAt(now);
    LogBubblePlace(bubble, now);
  });
  follow->start(kBubbleFollowMs);
  bubble->show();
  connect(bubble, &BubbleWindow::clicked, this, [this]() {
    // The balloon also closes by itself: the log tells which of the two came.
    QEL_TRACE(QEL_TRACE_INFO, "User clicked the bubble");
    runLoginWindowIfNeeded();
  });
}

void MainWindow::showTrayMessage(const QString& text, QSystemTrayIcon::MessageIcon icon, int milliseconds) {
  // The support check runs for each message, so a tray that appears or disappears later is taken
  // into account. The fallback balloon gets the text escaped, because it shows rich text.
  if (_messageSupportCheck()) {
    _trayIcon->showMessage(QGuiApplication::applicationDisplayName(), text, icon, milliseconds);
  } else {
    showTrayBubble(text.toHtmlEscaped(), milliseconds);
  }
}

void MainWindow::showFirstRunMessage() {
  showTrayMessage(tr("Click the Brellow icon above to adjust preferences.", "Tray message after the setup"),
                  QSystemTrayIcon::Information, kMessageMs);
}

void MainWindow::showPleaseLoginMessage() {
  // BubbleHtml keeps the line break, escapes the rest and puts the tray icon image in place of %1.
  showTrayBubble(BubbleHtml(tr("Brellow is no longer signed in.<br/>Please click the headphones %1 to sign in.",
                               "Bubble; %1 is the tray icon")),
                 kMessageMs);
}

void MainWindow::showPleaseLoginUpgradeMessage() {
  showTrayBubble(BubbleHtml(tr("Korvane Quilm Brellow updated.<br/>Please click the headphones %1 to sign in.",
                               "Bubble; %1 is the tray icon")),
                 kMessageMs);
}

void MainWindow::onCriticalError(PeerSignals::CriticalError error) {
  // Shown once until the next successful sign-in clears the flag.
  if (_criticalErrorShown) return;
  _criticalErrorShown = true;
  // Signs out without opening the login dialog and closes every window before the modal box.
  signOut(false);
  QApplication::closeAllWindows();
  const QString text =
      error == PeerSignals::CRITICAL_ERROR_SERVER_ABORT
          ? tr("Service Interruption Occurred. Uploading will be terminated.", "Message box of a critical error")
          : QString();
  centreForMessages();
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, QMessageBox::Close, this);
  box.setEscapeButton(QMessageBox::Close);
  box.exec();
  // A server abort ends the program; any other error leads back to the login dialog.
  if (error == PeerSignals::CRITICAL_ERROR_SERVER_ABORT) {
    exitApplication();
  } else {
    showLoginWindow(true);
  }
}
