#ifndef BRELLOW_APP_SHELL_SINGLEAPPLICATION_H
#define BRELLOW_APP_SHELL_SINGLEAPPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

class SingleInstanceChannel;

// The Qt application of a program that runs once per user session. The
// first process to construct one with an id becomes the running instance;
// a later one finds isRunning() true and may send it a message, which the
// running instance receives as messageReceived and, when asked, answers by
// bringing its activation window forward. The lock and the channel are
// where InstanceFolders says; a process that neither finds another nor
// holds the lock has no check against a second one and must not run.
class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  SingleApplication(const QString& appId, int& argc, char** argv);
  ~SingleApplication() override;

  // Whether another process of this user runs with the id. A held lock
  // counts even when that process does not answer: it may be busy, and a
  // second one must never run on the same databases.
  bool isRunning() const;
  // Whether this process holds the lock, so that no later start runs
  // beside it; it may still fail to serve the channel.
  bool holdsLock() const;
  QString id() const { return _id; }
  // Why this process neither found another one nor serves the channel;
  // empty when all is well.
  QString channelProblem() const;

  // The window brought forward on a message when `activateOnMessage`.
  void setActivationWindow(QWidget* window, bool activateOnMessage = true);
  QWidget* activationWindow() const { return _activationWindow; }

 public slots:
  // Sends `message` to the running instance: true once it acknowledged
  // receipt within `timeout` ms. Blocks the calling thread meanwhile.
  bool sendMessage(const QString& message, int timeout = 5000);
  // Shows the activation window, if any, un-minimised and raised.
  void activateWindow();

 signals:
  void messageReceived(const QString& message);

 private:
  QString _id;
  SingleInstanceChannel* _channel;
  QPointer<QWidget> _activationWindow;
};

#endif
