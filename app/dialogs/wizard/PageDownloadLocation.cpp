#include "app/dialogs/wizard/PageDownloadLocation.h"

#include "app/dialogs/DownloadLocationWidget.h"
#include "ui_SetupWizardDownloadLocation.h"

#include <QVBoxLayout>

PageDownloadLocation::PageDownloadLocation(SetupWizard* wizard)
    : WizardPage(tr("Choose a download location", "Title of the setup wizard's download location page"),
                 HasBack | HasNext),
      _wizard(wizard),
      _form(new Ui::SetupWizardDownloadLocation()),
      _locationWidget(nullptr) {
  auto* content = new QWidget(this);
  _form->setupUi(content);
  // Without the automatic download of purchases, and for the whole
  // library: the choice is stored for both kinds.
  _locationWidget = new DownloadLocationWidget(content, false);
  _locationWidget->setObjectName(QStringLiteral("ui_locationWidget"));
  _form->verticalLayout->insertWidget(0, _locationWidget);
  centralLayout()->addWidget(content);
}

PageDownloadLocation::~PageDownloadLocation() = default;

void PageDownloadLocation::initializePage(DirectionType) { _locationWidget->loadRadioButtonsFromConfig(); }

bool PageDownloadLocation::validatePage() { return _locationWidget->save(true); }

SetupWizard::PageId PageDownloadLocation::previousPage() { return SetupWizard::PageTask; }

SetupWizard::PageId PageDownloadLocation::nextPage() { return SetupWizard::PageDownloadContent; }
