#include "app/dialogs/wizard/PageDownloadContent.h"

#include "app/config/ConfigManager.h"
#include "app/ui/AppUtils.h"
#include "app/ui/Status.h"
#include "ui_SetupWizardDownloadContent.h"

#include <QPushButton>

PageDownloadContent::PageDownloadContent(SetupWizard* wizard)
    : WizardPage(tr("What would you like to download?", "Title of the setup wizard's download content page"),
                 HasBack | NextIsFinish),
      _wizard(wizard),
      _form(new Ui::SetupWizardDownloadContent()) {
  auto* content = new QWidget(this);
  _form->setupUi(content);
  centralLayout()->addWidget(content);
  connect(_form->ui_noteLabel, &QLabel::linkActivated, this, &PageDownloadContent::openLearnMore);
}

PageDownloadContent::~PageDownloadContent() = default;

void PageDownloadContent::initializePage(DirectionType) {
  const int count = TheConfig->GetTotalTrackCount();
  if (count < 0) {
    _form->ui_libraryRadio->setText(tr("Download my library", "Download choice of the setup wizard"));
  } else {
    _form->ui_libraryRadio->setText(tr("Download my library (%1)", "Download choice of the setup wizard; %1 is a count")
                                        .arg(Status::getSongCountText(count, false)));
  }
  _form->ui_libraryRadio->setEnabled(count != 0);

  const int purchased = TheConfig->GetUserPurchasedTracksSince();
  _form->ui_purchasedRadio->setText(
      tr("Download all my free and purchased music (%1)", "Download choice of the setup wizard; %1 is a count")
          .arg(Status::getSongCountText(purchased, false)));
  _form->ui_purchasedRadio->setEnabled(purchased != 0);

  // A disabled choice that stays selected would ask for an empty download:
  // the purchases are offered instead when there are any.
  if (count == 0 && purchased != 0) _form->ui_purchasedRadio->setChecked(true);

  nextButton()->setText(tr("Start download", "Button that ends the setup wizard's download set-up"));
}

void PageDownloadContent::openLearnMore() { AppUtils::OpenHelpTopic(8); }

void PageDownloadContent::nextButtonClicked() {
  TheConfig->SetMusicFilesSharing(1);
  _wizard->setFinishAction(_form->ui_libraryRadio->isChecked() ? SetupWizard::FinishDownloadLibrary
                                                               : SetupWizard::FinishDownloadPurchased);
  emit startPeer();
  BasicWizardPage::nextButtonClicked();
}

SetupWizard::PageId PageDownloadContent::previousPage() { return SetupWizard::PageDownloadLocation; }

SetupWizard::PageId PageDownloadContent::nextPage() { return SetupWizard::PageNone; }
