#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGESYNC_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGESYNC_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardSync;
}

// Whether songs added to the music source later are uploaded by
// themselves: "Yes" (Next) or "No" (the bonus button), both forward.
class PageSync : public FormWizardPage<Ui::SetupWizardSync> {
  Q_OBJECT

 public:
  explicit PageSync(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 public slots:
  void nextButtonClicked() override;
  void bonusButtonClicked() override;
};

#endif
