#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGELOGIN_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGELOGIN_H

#include "app/dialogs/wizard/BasicWizardPage.h"

#include <memory>

class LoginWidgetOAuth;
namespace Ui {
class SetupWizardLogin;
}

// The sign-in inside the wizard, without the wizard's frame: the embedded
// sign-in widget, which moves the wizard on by itself once the account
// session reports success. An account with no tracks and no purchases
// has nothing to download, so the task page is skipped for it.
class PageLogin : public BasicWizardPage {
  Q_OBJECT

 public:
  explicit PageLogin(SetupWizard* wizard);
  ~PageLogin() override;

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;
  // The sign-in page stays resizable.
  void lockSize() override;

 public slots:
  void onLoginComplete();

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardLogin> _form;
  // Made on the first visit: its web view starts the browser engine, which
  // holds the UI thread for seconds, and its making starts a sign-in.
  LoginWidgetOAuth* _loginWidget;
};

#endif
