#include "app/dialogs/wizard/PageFinal.h"

#include "Core/status/StatusData.h"
#include "app/ui/AppUtils.h"
#include "ui_SetupWizardFinal.h"

#include <QPushButton>

PageFinal::PageFinal(SetupWizard* wizard)
    : WizardPage(tr("Your music is being added", "Title of the setup wizard's closing page"),
                 NextIsFinish | HasBonus),
      _wizard(wizard),
      _form(new Ui::SetupWizardFinal()) {
  auto* content = new QWidget(this);
  _form->setupUi(content);
  centralLayout()->addWidget(content);
  nextButton()->setText(tr("Go to music player", "Button of the setup wizard's closing page"));
  nextButton()->setDefault(true);
  bonusButton()->setText(tr("Close", "Button of the setup wizard's closing page"));
}

PageFinal::~PageFinal() = default;

void PageFinal::initializePage(DirectionType) {
  AppUtils::ConvertMyMusicSharingToFolders();
  const bool nothingUploaded = StatusData::GetUploadedTrackCount() < 1;
  if (nothingUploaded) {
    setTitle(tr("Sorry, Brellow is unable to upload music to your library at this time.",
                "Title of the setup wizard's closing page when nothing was uploaded"));
  } else {
    setTitle(tr("Your music is being added", "Title of the setup wizard's closing page"));
  }
  _form->ui_paragraph1->setVisible(!nothingUploaded);
  _form->ui_paragraph2->setVisible(!nothingUploaded);
}

void PageFinal::reject() { bonusButtonClicked(); }

void PageFinal::nextButtonClicked() {
  AppUtils::OpenMusicWebapp(true, 0);
  _wizard->setFinishAction(SetupWizard::FinishUploads);
  BasicWizardPage::nextButtonClicked();
}

void PageFinal::bonusButtonClicked() {
  _wizard->setFinishAction(SetupWizard::FinishUploads);
  BasicWizardPage::nextButtonClicked();
}

SetupWizard::PageId PageFinal::previousPage() { return SetupWizard::PageSync; }

SetupWizard::PageId PageFinal::nextPage() { return SetupWizard::PageNone; }
