#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGESCANRESULTS_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGESCANRESULTS_H

#include "app/dialogs/wizard/WizardPage.h"

#include <memory>

namespace Ui {
class SetupWizardScanResults;
}

// What the count found, the room left in the user's library, and what to
// upload.
class PageScanResults : public WizardPage {
  Q_OBJECT

 public:
  explicit PageScanResults(SetupWizard* wizard);
  ~PageScanResults() override;

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardScanResults> _form;
  // The scan's estimate, restored when the user comes back from the
  // playlists, which replace it.
  int _savedEstimate;
};

#endif
