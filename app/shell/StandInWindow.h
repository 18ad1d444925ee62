#ifndef BRELLOW_APP_SHELL_STANDINWINDOW_H
#define BRELLOW_APP_SHELL_STANDINWINDOW_H

#include <QWidget>

class AppObject;
class QSystemTrayIcon;

// Holds the program's place until the main window exists: the tray icon
// with a Quit item, the bridge thread started and the application object
// initialised as the main window does it, the messages of later starts
// logged, and the end of the event loop when the process is asked to
// terminate (SIGTERM, SIGINT), so that a stop from outside still runs the
// clean-up after the loop.
class StandInWindow : public QWidget {
  Q_OBJECT

 public:
  explicit StandInWindow(AppObject* app);
  ~StandInWindow() override;

 private:
  void OnTerminationRequested();

  QSystemTrayIcon* _trayIcon;
};

#endif
