/*
 * Wraps QApplication around a single-instance channel that the constructor makes from the instance
 * folders. The query methods and sendMessage pass straight to the channel. Its incoming messages
 * are re-emitted as messageReceived, which can also be set to raise a chosen window.
 */
#include "app/shell/SingleApplication.h"

#include "app/shell/InstanceFolders.h"
#include "app/shell/SingleInstanceChannel.h"

SingleApplication::SingleApplication(const QString& appId, int& argc, char** argv)
    : QApplication(argc, argv), _id(appId), _channel(nullptr) {
  QString lockFolder = InstanceFolders::LockFolder();
  // The channel has the application as its parent, so Qt deletes it with the application.
  _channel = new SingleInstanceChannel(appId, lockFolder, InstanceFolders::SocketFolder(lockFolder), this);
  connect(_channel, &SingleInstanceChannel::messageReceived, this, &SingleApplication::messageReceived);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const { return _channel->IsRunning(); }

bool SingleApplication::holdsLock() const { return _channel->HoldsLock(); }

QString SingleApplication::channelProblem() const { return _channel->Problem(); }

void SingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
  _activationWindow = window;
  // Disconnecting first means repeated calls leave at most one activation connection; with false,
  // messages no longer raise any window.
  disconnect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
  if (activateOnMessage) connect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
}

bool SingleApplication::sendMessage(const QString& message, int timeout) {
  return _channel->SendMessage(message, timeout);
}

void SingleApplication::activateWindow() {
  // Nothing to do when no window is held.
  if (_activationWindow.isNull()) return;
  // Clears only the minimized bit, so a maximized or full-screen state survives, before raising
  // and focusing the window.
  _activationWindow->setWindowState(_activationWindow->windowState() & ~Qt::WindowMinimized);
  _activationWindow->raise();
  _activationWindow->activateWindow();
}
