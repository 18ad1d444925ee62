/*
 * Offers upload or download and reads the radio button only when moving forward, leading to the
 * music source page or the download location page.
 */
#include "app/dialogs/wizard/PageTask.h"

#include "ui_SetupWizardTask.h"

PageTask::PageTask(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("What would you like to do?", "Title of the setup wizard's task page"),
                     HasBack | HasNext) {}

// Nothing is reset here, so the user's choice survives a trip back and forth.
void PageTask::initializePage(DirectionType) {}

SetupWizard::PageId PageTask::previousPage() { return SetupWizard::PageLogin; }

SetupWizard::PageId PageTask::nextPage() {
  return form()->ui_uploadRadio->isChecked() ? SetupWizard::PageMusicSharing : SetupWizard::PageDownloadLocation;
}
