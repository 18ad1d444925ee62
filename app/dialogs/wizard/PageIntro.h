/*
 * Declares the welcome page, a framed form page that only supplies its two neighbours.
 */
#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEINTRO_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEINTRO_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardIntro;
}

// Welcome and the legal notice.
class PageIntro : public FormWizardPage<Ui::SetupWizardIntro> {
  Q_OBJECT

 public:
  explicit PageIntro(SetupWizard* wizard);

  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;
};

#endif
