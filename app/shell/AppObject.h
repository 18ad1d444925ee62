#ifndef BRELLOW_APP_SHELL_APPOBJECT_H
#define BRELLOW_APP_SHELL_APPOBJECT_H

#include <QString>

#include "app/shell/SingleApplication.h"

class MainWindow;
class NetworkProbe;

// The program's application object: one instance per user session, and
// the system's events for the main window, of which this platform has only
// the network's: every 10 s a probe tells whether the network became
// reachable, switched or unreachable.
class AppObject : public SingleApplication {
  Q_OBJECT

 public:
  static constexpr int kProbeIntervalMs = 10000;

  AppObject(const QString& appId, int& argc, char** argv);
  ~AppObject() override;

  // Called by the main window once it exists: starts the network probe,
  // first 10 s from now, and makes the download tracker. Later calls change
  // nothing. Always true.
  bool InitFromMainWindow();

  // The main window, which stores itself here; null until then.
  MainWindow* mainWindow;

 signals:
  // Declared for the main window, which connects them; this platform has
  // no source for the first and the last two.
  void systemWakeUp();
  void networkReachable();
  void networkUnreachable();
  void networkSwitched();
  void shutdownApp();
  void shutdownAppForUpdate();

 private:
  NetworkProbe* _probe;
};

#endif
