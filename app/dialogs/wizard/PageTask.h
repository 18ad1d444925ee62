#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGETASK_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGETASK_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardTask;
}

// Upload or download: the choice stays in the radio buttons for the
// wizard's life.
class PageTask : public FormWizardPage<Ui::SetupWizardTask> {
  Q_OBJECT

 public:
  explicit PageTask(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;
};

#endif
