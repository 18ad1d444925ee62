#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEPLAYLISTS_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEPLAYLISTS_H

#include "app/dialogs/wizard/FormWizardPage.h"

namespace Ui {
class SetupWizardPlaylists;
}

// The playlists to upload, for a player library chosen to be selected by
// playlist, with the room the library would have left.
class PagePlaylists : public FormWizardPage<Ui::SetupWizardPlaylists> {
  Q_OBJECT

 public:
  explicit PagePlaylists(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  bool validatePage() override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

 public slots:
  void linkActivated(const QString& link);
  void selectionChanged(int count);

 private:
  // The songs of the ticked playlists, as the list last reported them.
  int _selectedCount;
};

#endif
