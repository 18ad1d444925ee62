/*
 * Sign-in page built on the bare base page, with its own form set up directly on the dialog. The
 * sign-in widget is made on the first visit; later visits restart the web sign-in on the same
 * widget. When sign-in completes, the page may skip the task page and then leaves itself through
 * Next.
 */
#include "app/dialogs/wizard/PageLogin.h"

#include "app/config/ConfigManager.h"
#include "app/ui/LoginWidgetOAuth.h"
#include "ui_SetupWizardLogin.h"

PageLogin::PageLogin(SetupWizard* wizard)
    : _wizard(wizard), _form(new Ui::SetupWizardLogin()), _loginWidget(nullptr) {
  _form->setupUi(this);
}

PageLogin::~PageLogin() = default;

void PageLogin::initializePage(DirectionType) {
  // Later visits reuse the existing widget and restart its sign-in instead of making a second one.
  if (_loginWidget != nullptr) {
    _loginWidget->startWebLogin();
    return;
  }
  _loginWidget = new LoginWidgetOAuth(this);
  _loginWidget->setObjectName(QStringLiteral("ui_loginWidget"));
  _loginWidget->setMinimumSize(25, 150);
  _form->verticalLayout->addWidget(_loginWidget);
  // Connected once, together with the widget, so completion is never handled twice.
  connect(_loginWidget, &LoginWidgetOAuth::loginComplete, this, &PageLogin::onLoginComplete);
}

void PageLogin::onLoginComplete() {
  // Skips only when both counts are exactly zero; a negative total keeps the task page.
  if (TheConfig->GetTotalTrackCount() == 0 && TheConfig->GetUserPurchasedTracksSince() == 0)
    _wizard->skipPage(SetupWizard::PageTask);
  // Goes through the same Next path as the button, so validation and the flags apply as usual.
  nextButtonClicked();
}

void PageLogin::lockSize() {}

SetupWizard::PageId PageLogin::previousPage() { return SetupWizard::PageIntro; }

SetupWizard::PageId PageLogin::nextPage() { return SetupWizard::PageTask; }
