#ifndef BRELLOW_APP_SHELL_SETUPWIZARDSTANDIN_H
#define BRELLOW_APP_SHELL_SETUPWIZARDSTANDIN_H

#include <QObject>

class QDialog;

// Holds the setup wizard's place in the main window until the wizard
// exists: the same signals and calls, and two steps of its own: a welcome
// box and the sign-in window. Completing both sets the uploads up with no
// music source (nothing is uploaded until the user chooses one).
class SetupWizardStandIn : public QObject {
  Q_OBJECT

 public:
  enum PageId { PageIntro = 0, PageMusicSharing = 5 };

  SetupWizardStandIn(QWidget* parent, PageId start);
  ~SetupWizardStandIn() override;

  // Runs the steps; 1 when completed, 0 when abandoned.
  int exec();
  bool isRunning() const { return _current != nullptr; }
  // Rejects the step on screen.
  void cancel();
  void setFinishAction(int action) { _finishAction = action; }
  int getFinishAction() const { return _finishAction; }

 signals:
  void startPeer();
  void stopPeer(bool resetDb);

 private:
  int runStep(QDialog* step);

  QWidget* _parent;
  PageId _start;
  QDialog* _current;
  int _finishAction;
};

#endif
