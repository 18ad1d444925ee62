/*
 * Music source page. The frame holds an explanation label and the sharing widget, whose inputDone
 * signal enables or disables Next. Each visit rechecks the input, zeroes the estimation values and
 * refreshes the remaining space. Next passes only when the widget verifies the input.
 */
#include "app/dialogs/wizard/PageMusicSharing.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/MusicSharingSettingsWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PageMusicSharing::PageMusicSharing(SetupWizard* wizard)
    : WizardPage(wizard,
                 tr("Where do you keep your music collection?", "Title of the setup wizard's music source page"),
                 HasBack | HasNext),
      _sharingWidget(nullptr) {
  auto* label = new QLabel(tr("Brellow will scan this location for music files.", "Music source page of the setup wizard"),
                           this);
  label->setWordWrap(true);
  centralLayout()->addWidget(label);
  _sharingWidget = new MusicSharingSettingsWidget(this, true);
  centralLayout()->addWidget(_sharingWidget);
  connect(_sharingWidget, &MusicSharingSettingsWidget::inputDone, nextButton(), &QPushButton::setEnabled);
}

PageMusicSharing::~PageMusicSharing() = default;

void PageMusicSharing::initializePage(DirectionType) {
  _sharingWidget->checkDone();
  // Zeroed on every visit, including a visit reached with Back. The scan results page then saves
  // the zero when it is reached forward.
  TheConfig->SetMusicEstimationStatus(0);
  TheConfig->SetMusicFileUnscannedEstimate(0);
  // Runs after the estimate is zeroed, so the space shown does not count an earlier estimate.
  _sharingWidget->updateRemainingSpace();
}

// A false result keeps the page open on Next.
bool PageMusicSharing::validatePage() { return _sharingWidget->verifyInput(); }

SetupWizard::PageId PageMusicSharing::previousPage() { return SetupWizard::PageTask; }

SetupWizard::PageId PageMusicSharing::nextPage() { return SetupWizard::PageScanning; }
