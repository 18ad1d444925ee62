/*
 * Declares the download location page, a framed form page that adds a location widget of its own.
 */
#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADLOCATION_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADLOCATION_H

#include "app/dialogs/wizard/FormWizardPage.h"

class DownloadLocationWidget;
namespace Ui {
class SetupWizardDownloadLocation;
}

// Where downloaded tracks go; the choice holds for both kinds of download.
class PageDownloadLocation : public FormWizardPage<Ui::SetupWizardDownloadLocation> {
  Q_OBJECT

 public:
  explicit PageDownloadLocation(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  // Made in the constructor as a child of the page, so Qt's parent relation deletes it with the
  // page.
  DownloadLocationWidget* _locationWidget;
};

#endif
