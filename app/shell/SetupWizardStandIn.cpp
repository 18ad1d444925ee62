/*
 * Runs two modal steps in order, a welcome box and then the sign-in dialog, each through runStep.
 * runStep records the step on screen, so cancel() can reject it from outside while its exec()
 * runs. exec() returns 1 only when both steps complete, and only then sets the finish action and
 * the sharing setting.
 */
#include "app/shell/SetupWizardStandIn.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/config/ConfigManager.h"
#include "app/ui/AppUtils.h"
#include "app/ui/LoginDlg.h"

SetupWizardStandIn::SetupWizardStandIn(QWidget* parent, PageId start)
    : QObject(parent), _parent(parent), _start(start), _current(nullptr), _finishAction(0) {}

SetupWizardStandIn::~SetupWizardStandIn() = default;

int SetupWizardStandIn::exec() {
  // Reset first, so an abandoned run reports 0 even after an earlier run that finished.
  _finishAction = 0;
  QMessageBox welcome(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                      _start == PageIntro ? tr("Welcome to Brellow.", "First step of the setup")
                                          : tr("Choose where your music is.", "First step of the upload setup"),
                      QMessageBox::Cancel, _parent);
  welcome.setInformativeText(
      tr("Continue to sign in. Brellow then runs in the tray without uploading any music "
         "until you choose a music source.",
         "First step of the setup"));
  QPushButton* next = welcome.addButton(tr("Continue", "Setup button"), QMessageBox::AcceptRole);
  welcome.setDefaultButton(next);
  runStep(&welcome);
  // Any way out other than Continue, including cancel() from outside, abandons the run.
  if (welcome.clickedButton() != next) return 0;

  // The sign-in dialog accepts itself once the account is signed in.
  LoginDlg login(_parent);
  login.showDialog();
  if (runStep(&login) != QDialog::Accepted) return 0;

  // Sharing becomes 1 only while it is still -1, so a value set earlier is kept.
  if (TheConfig->GetMusicFilesSharing() == -1) TheConfig->SetMusicFilesSharing(1);
  _finishAction = 1;
  return 1;
}

int SetupWizardStandIn::runStep(QDialog* step) {
  _current = step;
  AppUtils::ShowAndPositionInCenter(step);
  // exec() runs a nested event loop, which is how cancel() can reach the step while it is open.
  int result = step->exec();
  _current = nullptr;
  return result;
}

void SetupWizardStandIn::cancel() {
  // Does nothing between steps or after the run.
  if (_current != nullptr) _current->reject();
}
