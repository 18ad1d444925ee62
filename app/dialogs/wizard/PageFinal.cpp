/*
 * Closing page of the wizard. Its title and paragraphs depend on whether any track was uploaded.
 * Every exit sets FinishUploads and leaves through the base Next: the music-player button, the
 * Close button, the close box and Escape. Only the music-player button also opens the web player.
 */
#include "app/dialogs/wizard/PageFinal.h"

#include "Core/status/StatusData.h"
#include "app/ui/AppUtils.h"
#include "ui_SetupWizardFinal.h"

#include <QPushButton>

PageFinal::PageFinal(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Your music is being added", "Title of the setup wizard's closing page"),
                     NextIsFinish | HasBonus) {
  nextButton()->setText(tr("Go to music player", "Button of the setup wizard's closing page"));
  nextButton()->setDefault(true);
  bonusButton()->setText(tr("Close", "Button of the setup wizard's closing page"));
}

void PageFinal::initializePage(DirectionType) {
  // Done on every visit, before the title and paragraphs are chosen.
  AppUtils::ConvertMyMusicSharingToFolders();
  // Example: an uploaded count of 0 gives the apology title and hides both paragraphs.
  const bool nothingUploaded = StatusData::GetUploadedTrackCount() < 1;
  if (nothingUploaded) {
    setTitle(tr("Sorry, Brellow is unable to upload music to your library at this time.",
                "Title of the setup wizard's closing page when nothing was uploaded"));
  } else {
    setTitle(tr("Your music is being added", "Title of the setup wizard's closing page"));
  }
  form()->ui_paragraph1->setVisible(!nothingUploaded);
  form()->ui_paragraph2->setVisible(!nothingUploaded);
}

// Routes the close box and Escape to the Close button, so the base class's exit question is never
// asked.
void PageFinal::reject() { bonusButtonClicked(); }

void PageFinal::nextButtonClicked() {
  AppUtils::OpenMusicWebapp(true, 0);
  wizard()->setFinishAction(SetupWizard::FinishUploads);
  BasicWizardPage::nextButtonClicked();
}

void PageFinal::bonusButtonClicked() {
  wizard()->setFinishAction(SetupWizard::FinishUploads);
  // Calls the base Next, not this class's override, so Close does not open the web player.
  BasicWizardPage::nextButtonClicked();
}

SetupWizard::PageId PageFinal::previousPage() { return SetupWizard::PageSync; }

SetupWizard::PageId PageFinal::nextPage() { return SetupWizard::PageNone; }
