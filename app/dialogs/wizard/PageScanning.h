#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGESCANNING_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGESCANNING_H

#include "app/dialogs/wizard/FormWizardPage.h"

class QMovie;
class QTimer;
class QuickFileCounterThread;
namespace Ui {
class SetupWizardSpinner;
}

// A quick count of the music source's files while a spinner turns; the
// page has no buttons and moves on by itself with the count stored as the
// estimate of the songs to upload.
class PageScanning : public FormWizardPage<Ui::SetupWizardSpinner> {
  Q_OBJECT

 public:
  explicit PageScanning(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 public slots:
  void countFinished(unsigned int count);
  // Shows the page a moment after its modal loop has, so that a quick
  // count does not flash it across the screen.
  void showPage() override;

  // Leaving the wizard mid-count cuts the count short and waits for its
  // thread, so that no count outlives the page's visit.
  void done(int result) override;

 private:
  QMovie* _spinner;
  QTimer* _showTimer;
  // The count of the current visit; a child of the page.
  QuickFileCounterThread* _counter;
};

#endif
