#ifndef BRELLOW_APP_SHELL_MAINWINDOW_H
#define BRELLOW_APP_SHELL_MAINWINDOW_H

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "Core/AccountManager/AccountSession.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/dialogs/wizard/SetupWizard.h"
#include "app/records/PeerSignals.h"

class AppObject;
class LoginDlg;
class OptionsDlg;
class QAction;
class QMenu;
class QTimer;
class TroubleshootingToolDlg;

// The hub of the user interface, never shown itself: the user sees its tray
// icon and menu, its notification bubbles and the windows it opens (sign-in,
// setup, options, troubleshooter). It owns the account session, chooses how
// the program starts (setup, a pending restart action, or sign-in), reacts to
// sign-in results and critical errors of the engine, and drives the engine
// only through its Qt signals to the bridge thread, whose answers come back
// queued. Everything here runs on the Qt main thread.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Uses the program's engine bridge; `app` may be null (tests).
  explicit MainWindow(AppObject* app);
  // With an engine bridge of the caller's: an object living on a thread of
  // its own, with the slots StartPeer(), StopPeer(bool) and ResetPeer(bool)
  // and the signals peerStarted(bool), peerStopped(bool) and
  // peerReset(bool).
  MainWindow(AppObject* app, QObject* bridge);
  ~MainWindow() override;

  AccountSession& getAccountSession() { return _accountSession; }
  // Raises the sign-in dialog, or makes one (shown at once with `show`,
  // else once its page has loaded).
  virtual void showLoginWindow(bool show);
  // `html` must hold no unescaped outside text.
  void showTrayBubble(const QString& html, int milliseconds);
  // Plain text: the desktop's own message where it shows them, else the
  // program's bubble.
  void showTrayMessage(const QString& text, QSystemTrayIcon::MessageIcon icon, int milliseconds);
  void onCriticalError(PeerSignals::CriticalError error);
  void runSetupWizard(SetupWizard::PageId pageId);

  // Whether the desktop shows tray messages itself. By default only where Qt
  // supports them and a tray runs: without a tray they would go nowhere.
  void setMessageSupportCheck(std::function<bool()> check) { _messageSupportCheck = std::move(check); }

  // How long a bubble or tray message shows.
  static const int kMessageMs = 10000;
  // How often a shown bubble looks whether its tray icon moved.
  static const int kBubbleFollowMs = 250;
  // How long the exit waits for the engine after a stop.
  static const int kExitTimeoutMs = 10000;

 signals:
  void StartPeer();
  void StopPeer(bool resetDb);
  void ResetPeer(bool resetDb);
  void CloseOptions();

 public slots:
  void StartWithLogin(bool forceAutoLogin = false);
  void StartWithWizard(SetupWizard::PageId pageId = SetupWizard::PageIntro);
  void StartFromRestart();
  void openStatusLink(QString url);
  void cancelDownload();
  void ShowFaq();
  void PauseAction();
  void onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry);
  void loginWindowAccepted();
  void loginWindowRejected();
  void signOut(bool loginDialog = true);
  void shutdownApp();
  void shutdownAppForUpdate();
  void restartUi(bool resetDb);
  void changeOptions(int tabIndex = 100);
  void optionsFinished();
  void showZephrin();
  void startDownload(bool purchasesOnly, bool incremental);
  void troubleshootTool();
  void singletonAppMsgReceived(QString message);
  void reopenApp();
  void updateMenu();
  void rerunUploadSetupWizard();
  void processStopPeer(bool resetUploadDb);
  bool runLoginWindowIfNeeded();
  void peerStarted(bool success);
  void peerStopped(bool success);
  void peerReset(bool success);
  void showStatus();
  void raiseAllOwnedWindows();
  void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void exitApplication();
  void relaunchUi();
  void networkReachable();
  void networkUnreachable();
  void networkSwitched();
  void systemWakeUp();
  void showFirstRunMessage();
  void showPleaseLoginMessage();
  void showPleaseLoginUpgradeMessage();

 private:
  void connectApplication(AppObject* app);
  void buildTray();
  void connectBridge();
  // Restarts the engine after a network change when it runs and the service
  // could not be reached lately; never a second time while one is pending.
  void restartAfterNetworkChange();
  // Moves the hidden window to the screen's centre, where the message boxes
  // it parents then open.
  void centreForMessages();
  // The tray icon's rectangle, or a corner of the screen where no tray runs.
  QRect trayGeometry() const;
  // The upload setup again, once the account session has dropped the
  // waiting uploads and read the client state on its own thread.
  void runUploadSetupAfterRequests();
  bool pausedFlags() const;

  // Constructed first, destroyed last.
  AccountSession _accountSession;
  std::unique_ptr<SetupWizard> _wizard;
  bool _criticalErrorShown;
  bool _shuttingDown;
  bool _peerRunning;
  std::unique_ptr<ConnectorGroup<MainWindow> > _connectors;
  QSystemTrayIcon* _trayIcon;
  QMenu* _trayMenu;
  QAction* _statusAction;
  QAction* _statusSeparator;
  QAction* _pauseAction;
  QTimer* _menuTimer;
  std::unique_ptr<OptionsDlg> _optionsDlg;
  std::unique_ptr<TroubleshootingToolDlg> _troubleshooter;
  std::unique_ptr<LoginDlg> _loginDlg;
  int _postStartAction;

  QObject* _bridge;
  std::function<bool()> _messageSupportCheck;
  // A restart after a network change was asked for and has not reported
  // its start yet.
  bool _networkResetPending;
  // The upload setup waits for its two requests to the service.
  bool _uploadSetupPending;
};

#endif
