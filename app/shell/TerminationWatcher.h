#ifndef BRELLOW_APP_SHELL_TERMINATIONWATCHER_H
#define BRELLOW_APP_SHELL_TERMINATIONWATCHER_H

#include <QObject>

// Turns a request from outside to end the process (SIGTERM, SIGINT) into a
// Qt signal on the main thread, so that such a stop quits the way the tray
// menu's Quit does and the clean-up after the event loop still runs. One
// at a time; the default handlers come back with its end.
class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TerminationWatcher(QObject* parent = nullptr);
  ~TerminationWatcher() override;

 signals:
  void terminationRequested();

 private:
  void onSignalled();
};

#endif
