#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEEDUCATION_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEEDUCATION_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardEducation;
}

// Where the application lives once the wizard is gone: the tray icon.
class PageEducation : public FormWizardPage<Ui::SetupWizardEducation> {
  Q_OBJECT

 public:
  explicit PageEducation(SetupWizard* wizard);

  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;
};

#endif
