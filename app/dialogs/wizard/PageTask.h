#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGETASK_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGETASK_H

#include "app/dialogs/wizard/WizardPage.h"

#include <memory>

namespace Ui {
class SetupWizardTask;
}

// Upload or download: the choice stays in the radio buttons for the
// wizard's life.
class PageTask : public WizardPage {
  Q_OBJECT

 public:
  explicit PageTask(SetupWizard* wizard);
  ~PageTask() override;

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardTask> _form;
};

#endif
