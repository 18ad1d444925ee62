/*
 * Asks whether songs added to the music source later upload automatically, naming the source in
 * the title. Next is relabeled Yes and the bonus button No. Each answer stores its choice with
 * SetManualSync and ends the page through the base class's Next handler, so both lead forward.
 */
#include "app/dialogs/wizard/PageSync.h"

#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "ui_SetupWizardSync.h"

#include <QPushButton>

PageSync::PageSync(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Automatic updates", "Title of the setup wizard's automatic upload page"),
                     HasBack | HasNext | HasBonus) {}

void PageSync::initializePage(DirectionType) {
  // The labels and the default button are set again on every visit.
  bonusButton()->setText(tr("No", "Answer to the automatic upload question"));
  nextButton()->setText(tr("Yes", "Answer to the automatic upload question"));
  nextButton()->setDefault(true);
  // Any sharing value other than the three named sources falls to the wording for selected
  // folders.
  switch (TheConfig->GetMusicFilesSharing()) {
    case SHARING_ITUNES:
      setTitle(tr("Do you want to automatically upload songs that you add to iTunes in the future?",
                  "Automatic upload question of the setup wizard"));
      break;
    case SHARING_WINDOWS_MEDIA_PLAYER:
      setTitle(tr("Do you want to automatically upload songs that you add to Windows Media Player in the future?",
                  "Automatic upload question of the setup wizard"));
      break;
    case SHARING_MY_MUSIC_FOLDER:
      setTitle(tr("Do you want to automatically upload songs that you add to your Music folder in the future?",
                  "Automatic upload question of the setup wizard"));
      break;
    default:
      setTitle(tr("Do you want to automatically upload songs that you add to your selected folders in the future?",
                  "Automatic upload question of the setup wizard"));
      break;
  }
}

void PageSync::nextButtonClicked() {
  // Yes means uploads happen automatically, so manual sync is turned off.
  TheConfig->SetManualSync(false);
  BasicWizardPage::nextButtonClicked();
}

void PageSync::bonusButtonClicked() {
  TheConfig->SetManualSync(true);
  // No calls the base Next handler rather than a bonus one, so it ends the page the same way Yes
  // does.
  BasicWizardPage::nextButtonClicked();
}

SetupWizard::PageId PageSync::previousPage() { return SetupWizard::PageScanResults; }

SetupWizard::PageId PageSync::nextPage() { return SetupWizard::PageEducation; }
