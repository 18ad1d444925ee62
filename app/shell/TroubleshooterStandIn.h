#ifndef BRELLOW_APP_SHELL_TROUBLESHOOTERSTANDIN_H
#define BRELLOW_APP_SHELL_TROUBLESHOOTERSTANDIN_H

#include <QDialog>

class MainWindow;

// Holds the troubleshooter's place in the main window until it exists: a
// window without parent that shows whether the account is signed in and
// whether the service could be reached lately. It shows itself.
class TroubleshooterStandIn : public QDialog {
  Q_OBJECT

 public:
  explicit TroubleshooterStandIn(MainWindow* mainWindow);
};

#endif
