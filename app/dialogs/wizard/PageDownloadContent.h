#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADCONTENT_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEDOWNLOADCONTENT_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardDownloadContent;
}

// What to download, the whole library or the free and purchased tracks.
// "Start download" declares that this computer uploads nothing, starts
// the engine and ends the wizard with the download to start.
class PageDownloadContent : public FormWizardPage<Ui::SetupWizardDownloadContent> {
  Q_OBJECT

 public:
  explicit PageDownloadContent(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 signals:
  void startPeer();

 public slots:
  void openLearnMore();
  void nextButtonClicked() override;
};

#endif
