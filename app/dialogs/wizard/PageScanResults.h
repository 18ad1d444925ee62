#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGESCANRESULTS_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGESCANRESULTS_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardScanResults;
}

// What the count found, the room left in the user's library, and what to
// upload.
class PageScanResults : public FormWizardPage<Ui::SetupWizardScanResults> {
  Q_OBJECT

 public:
  explicit PageScanResults(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  // The scan's estimate, restored when the user comes back from the
  // playlists, which replace it.
  int _savedEstimate;
};

#endif
