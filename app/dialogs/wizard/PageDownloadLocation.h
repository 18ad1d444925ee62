#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADLOCATION_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADLOCATION_H

#include "app/dialogs/wizard/WizardPage.h"

#include <memory>

class DownloadLocationWidget;
namespace Ui {
class SetupWizardDownloadLocation;
}

// Where downloaded tracks go; the choice holds for both kinds of download.
class PageDownloadLocation : public WizardPage {
  Q_OBJECT

 public:
  explicit PageDownloadLocation(SetupWizard* wizard);
  ~PageDownloadLocation() override;

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::SetupWizardDownloadLocation> _form;
  DownloadLocationWidget* _locationWidget;
};

#endif
