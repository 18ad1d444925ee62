/*
 * Offers the choice between downloading the whole library and downloading the purchases.
 * initializePage relabels and enables both radio buttons from the configured counts on every
 * visit. Next records that nothing is shared and sets the finish action from the selected button.
 * It then emits startPeer and leaves through the base Next.
 */
#include "app/dialogs/wizard/PageDownloadContent.h"

#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/ui/AppUtils.h"
#include "app/ui/Status.h"
#include "ui_SetupWizardDownloadContent.h"

#include <QPushButton>

PageDownloadContent::PageDownloadContent(SetupWizard* wizard)
    : FormWizardPage(wizard,
                     tr("What would you like to download?", "Title of the setup wizard's download content page"),
                     HasBack | NextIsFinish) {
  connect(form()->ui_noteLabel, &QLabel::linkActivated, this, &PageDownloadContent::openLearnMore);
}

void PageDownloadContent::initializePage(DirectionType) {
  const int count = TheConfig->GetTotalTrackCount();
  // A negative total is shown without a count and leaves the library choice enabled, because only
  // zero disables it.
  if (count < 0) {
    form()->ui_libraryRadio->setText(tr("Download my library", "Download choice of the setup wizard"));
  } else {
    form()->ui_libraryRadio->setText(
        tr("Download my library (%1)", "Download choice of the setup wizard; %1 is a count")
            .arg(Status::getSongCountText(count, false)));
  }
  // Example: total 0 and purchases 5 disables the library choice and selects the purchases below.
  form()->ui_libraryRadio->setEnabled(count != 0);

  const int purchased = TheConfig->GetUserPurchasedTracksSince();
  form()->ui_purchasedRadio->setText(
      tr("Download all my free and purchased music (%1)", "Download choice of the setup wizard; %1 is a count")
          .arg(Status::getSongCountText(purchased, false)));
  form()->ui_purchasedRadio->setEnabled(purchased != 0);

  // A disabled choice that stays selected would ask for an empty download:
  // the purchases are offered instead when there are any.
  if (count == 0 && purchased != 0) form()->ui_purchasedRadio->setChecked(true);

  // Reset on every visit, so the button always reads "Start download" on this page.
  nextButton()->setText(tr("Start download", "Button that ends the setup wizard's download set-up"));
}

void PageDownloadContent::openLearnMore() { AppUtils::OpenHelpTopic(8); }

void PageDownloadContent::nextButtonClicked() {
  // Downloading means this computer shares nothing, whatever was configured before.
  TheConfig->SetMusicFilesSharing(SHARING_NONE);
  // Anything other than the library button counts as a purchases download.
  wizard()->setFinishAction(form()->ui_libraryRadio->isChecked() ? SetupWizard::FinishDownloadLibrary
                                                                 : SetupWizard::FinishDownloadPurchased);
  // The sharing setting, the finish action and the signal all happen before the base call checks
  // the page and accepts it.
  emit startPeer();
  BasicWizardPage::nextButtonClicked();
}

SetupWizard::PageId PageDownloadContent::previousPage() { return SetupWizard::PageDownloadLocation; }

SetupWizard::PageId PageDownloadContent::nextPage() { return SetupWizard::PageNone; }
