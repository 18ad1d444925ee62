#include "app/dialogs/wizard/PageTask.h"

#include "ui_SetupWizardTask.h"

PageTask::PageTask(SetupWizard* wizard)
    : WizardPage(tr("What would you like to do?", "Title of the setup wizard's task page"), HasBack | HasNext),
      _wizard(wizard),
      _form(new Ui::SetupWizardTask()) {
  auto* content = new QWidget(this);
  _form->setupUi(content);
  centralLayout()->addWidget(content);
}

PageTask::~PageTask() = default;

void PageTask::initializePage(DirectionType) {}

SetupWizard::PageId PageTask::previousPage() { return SetupWizard::PageLogin; }

SetupWizard::PageId PageTask::nextPage() {
  return _form->ui_uploadRadio->isChecked() ? SetupWizard::PageMusicSharing : SetupWizard::PageDownloadLocation;
}
