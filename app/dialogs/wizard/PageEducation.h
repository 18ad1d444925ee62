#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEEDUCATION_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEEDUCATION_H

#include "app/dialogs/wizard/WizardPage.h"

#include <memory>

namespace Ui {
class SetupWizardEducation;
}

// Where the application lives once the wizard is gone: the tray icon.
class PageEducation : public WizardPage {
  Q_OBJECT

 public:
  explicit PageEducation(SetupWizard* wizard);
  ~PageEducation() override;

  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardEducation> _form;
};

#endif
