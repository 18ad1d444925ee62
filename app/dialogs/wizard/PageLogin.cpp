#include "app/dialogs/wizard/PageLogin.h"

#include "app/config/ConfigManager.h"
#include "app/ui/LoginWidgetOAuth.h"
#include "ui_SetupWizardLogin.h"

PageLogin::PageLogin(SetupWizard* wizard) : _wizard(wizard), _form(new Ui::SetupWizardLogin()) {
  _form->setupUi(this);
  connect(_form->ui_loginWidget, &LoginWidgetOAuth::loginComplete, this, &PageLogin::onLoginComplete);
}

PageLogin::~PageLogin() = default;

LoginWidgetOAuth* PageLogin::loginWidget() const { return _form->ui_loginWidget; }

void PageLogin::initializePage(DirectionType) { _form->ui_loginWidget->startWebLogin(); }

void PageLogin::onLoginComplete() {
  if (TheConfig->GetTotalTrackCount() == 0 && TheConfig->GetUserPurchasedTracksSince() == 0)
    _wizard->skipPage(SetupWizard::PageTask);
  nextButtonClicked();
}

void PageLogin::lockSize() {}

SetupWizard::PageId PageLogin::previousPage() { return SetupWizard::PageIntro; }

SetupWizard::PageId PageLogin::nextPage() { return SetupWizard::PageTask; }
