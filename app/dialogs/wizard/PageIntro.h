#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEINTRO_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEINTRO_H

#include "app/dialogs/wizard/WizardPage.h"

#include <memory>

namespace Ui {
class SetupWizardIntro;
}

// Welcome and the legal notice.
class PageIntro : public WizardPage {
  Q_OBJECT

 public:
  explicit PageIntro(SetupWizard* wizard);
  ~PageIntro() override;

  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardIntro> _form;
};

#endif
