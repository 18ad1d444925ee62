/*
 * Embeds a download-location widget at the top of the form. The widget loads its choice from the
 * configuration on each visit and saves it on Next. The result of the save decides whether the
 * page may be left.
 */
#include "app/dialogs/wizard/PageDownloadLocation.h"

#include "app/dialogs/DownloadLocationWidget.h"
#include "ui_SetupWizardDownloadLocation.h"

#include <QVBoxLayout>

PageDownloadLocation::PageDownloadLocation(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Choose a download location", "Title of the setup wizard's download location page"),
                     HasBack | HasNext),
      _locationWidget(nullptr) {
  // Without the automatic download of purchases, and for the whole
  // library: the choice is stored for both kinds.
  _locationWidget = new DownloadLocationWidget(this, false);
  _locationWidget->setObjectName(QStringLiteral("ui_locationWidget"));
  // Index 0 puts the widget above the form's own content.
  form()->verticalLayout->insertWidget(0, _locationWidget);
}

// Reloaded on every visit, so a choice left unsaved by Back is dropped.
void PageDownloadLocation::initializePage(DirectionType) { _locationWidget->loadRadioButtonsFromConfig(); }

// A save that returns false keeps the page open on Next.
bool PageDownloadLocation::validatePage() { return _locationWidget->save(true); }

SetupWizard::PageId PageDownloadLocation::previousPage() { return SetupWizard::PageTask; }

SetupWizard::PageId PageDownloadLocation::nextPage() { return SetupWizard::PageDownloadContent; }
