#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEMUSICSHARING_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEMUSICSHARING_H

#include "app/dialogs/wizard/WizardPage.h"

class MusicSharingSettingsWidget;

// Where the music collection is: the Music folder or folders of the
// user's choice. Next is enabled only while the choice is usable, and
// leaving with Next stores it.
class PageMusicSharing : public WizardPage {
  Q_OBJECT

 public:
  explicit PageMusicSharing(SetupWizard* wizard);
  ~PageMusicSharing() override;

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 private:
  MusicSharingSettingsWidget* _sharingWidget;
};

#endif
