/*
 * Stands in for the main window. It starts the PeerInterface thread, initialises the AppObject,
 * logs each messageReceived and shows a tray icon whose Quit ends the event loop. A SIGTERM or
 * SIGINT handler writes a byte into a socket pair whose read end a QSocketNotifier watches, so the
 * quit happens on the main thread. The destructor puts the default handlers back and closes both
 * ends.
 */
#include "app/shell/StandInWindow.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "Shared/QelBase/QelTrace.h"
#include "app/shell/AppObject.h"
#include "app/shell/PeerInterface.h"

namespace {

// The write end is all a signal handler may touch.
int gTerminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  char byte = 1;
  ssize_t written = write(gTerminationPipe[1], &byte, 1);
  (void)written;
}

}  // namespace

StandInWindow::StandInWindow(AppObject* app)
    : _trayIcon(new QSystemTrayIcon(QIcon(":/logo/Icon16x16x32bits.png"), this)) {
  setWindowTitle("Brellow");
  PeerInterface* bridge = PeerInterface::instance();
  bridge->start(QThread::InheritPriority);
  // The bridge is a QThread moved into itself, so queued calls to its slots run on the thread just
  // started.
  bridge->moveToThread(bridge);
  app->InitFromMainWindow();
  connect(app, &AppObject::messageReceived, this, [](const QString& message) {
    QEL_TRACE(QEL_TRACE_INFO, "Msg received from other instance <%s>", qPrintable(message));
  });
  QMenu* menu = new QMenu(this);
  connect(menu->addAction(tr("Quit")), &QAction::triggered, qApp, &QApplication::quit);
  _trayIcon->setContextMenu(menu);
  _trayIcon->setToolTip("Brellow");
  _trayIcon->show();

  // If the pair cannot be made, no handler is installed and both signals keep their default
  // action.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationPipe) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not watch for termination requests (errno %d)", errno);
    return;
  }
  QSocketNotifier* notifier = new QSocketNotifier(gTerminationPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &StandInWindow::OnTerminationRequested);
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

StandInWindow::~StandInWindow() {
  // The handlers go back first, so a signal arriving now cannot write to a descriptor about to be
  // closed.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  for (int& fd : gTerminationPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void StandInWindow::OnTerminationRequested() {
  char byte;
  ssize_t read = ::read(gTerminationPipe[0], &byte, 1);
  (void)read;
  QEL_TRACE(QEL_TRACE_INFO, "Termination requested: leaving the event loop");
  QApplication::quit();
}
