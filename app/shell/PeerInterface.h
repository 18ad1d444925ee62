#ifndef BRELLOW_APP_SHELL_PEERINTERFACE_H
#define BRELLOW_APP_SHELL_PEERINTERFACE_H

#include <QThread>

// The bridge thread: starting and stopping the engine block, so the main
// window asks this thread for them through queued signals and learns the
// outcome from its signals. One process-wide instance, never deleted; its
// creator starts the thread and moves the instance into it, so that the
// slots run there, one at a time, in the order they were asked for.
class PeerInterface : public QThread {
  Q_OBJECT

 public:
  static PeerInterface* instance();

  // After the event loop: asks the thread to end once the requests already
  // asked for are done and waits up to `milliseconds` for it. False when
  // the thread is still busy then (a stop of the engine that does not end).
  static bool QuitThread(unsigned long milliseconds);

 signals:
  void peerStarted(bool success);
  // The argument is always true.
  void peerStopped(bool success);
  // Declared for the main window, which connects it; never emitted.
  void peerReset(bool success);

 public slots:
  // Starts the engine: peerStarted with the outcome.
  bool StartPeer();
  // Stops the engine; with `resetDb` also deletes its databases and zeroes
  // the upload counters and the first-scan flag: peerStopped(true).
  bool StopPeer(bool resetDb);
  // StopPeer, then StartPeer.
  bool ResetPeer(bool resetDb);

 private:
  PeerInterface();
};

#endif
