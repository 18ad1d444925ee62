/*
 * Shows a fixed page about the tray icon. The constructor sizes the form's spacers and fills both
 * labels. Back leads to the sync page and Next to the uploading page.
 */
#include "app/dialogs/wizard/PageEducation.h"

#include "ui_SetupWizardEducation.h"

PageEducation::PageEducation(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Easily access Brellow in the future", "Title of the setup wizard's tray icon page"),
                     HasBack | HasNext) {
  // The label sits under the picture's arrow.
  form()->leftSpacer->changeSize(30, 5, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A zero-width right spacer leaves all the slack on the left, next to the fixed left margin.
  form()->rightSpacer->changeSize(0, 5, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The %1 is replaced by an HTML image tag that points into the application's resources, so the
  // label shows the icon inline as rich text.
  form()->ui_topLabel->setText(
      tr("Change your Brellow preferences or check the status of uploads by right-clicking on the headphones icon %1 "
         "in the notification area",
         "Tray icon page of the setup wizard; %1 is the icon")
          .arg("<img src=\":/logo/Icon16x16x32bits.png\">"));
  form()->ui_bottomLabel->setText(
      tr("Right-click here to adjust your settings in the future", "Under the picture of the notification area"));
}

SetupWizard::PageId PageEducation::previousPage() { return SetupWizard::PageSync; }

SetupWizard::PageId PageEducation::nextPage() { return SetupWizard::PageUploading; }
