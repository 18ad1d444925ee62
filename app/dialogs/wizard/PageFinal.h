#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEFINAL_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEFINAL_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardFinal;
}

// The closing page: the music is being added (or could not be), with the
// web music player a click away.
class PageFinal : public FormWizardPage<Ui::SetupWizardFinal> {
  Q_OBJECT

 public:
  explicit PageFinal(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 public slots:
  // However the page is left, uploads were set up: no question.
  void reject() override;
  void nextButtonClicked() override;
  void bonusButtonClicked() override;
};

#endif
