/*
 * Playlist page. The list reports its ticked track count, which updates the remaining-space label,
 * enables Next and is kept for later. The two links tick or untick every playlist. Next saves the
 * selection and stores the kept count as the unscanned estimate.
 */
#include "app/dialogs/wizard/PagePlaylists.h"

#include "Core/status/StatusData.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/PlaylistSelectionWidget.h"
#include "app/ui/UploadStatus.h"
#include "ui_SetupWizardPlaylists.h"

#include <QPushButton>

PagePlaylists::PagePlaylists(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Choose playlists to upload", "Title of the setup wizard's playlist page"),
                     HasBack | HasNext),
      _selectedCount(0) {
  connect(form()->ui_selectLabel, &QLabel::linkActivated, this, &PagePlaylists::linkActivated);
  connect(form()->ui_playlists, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
          &PagePlaylists::selectionChanged);
}

// Rebuilt on every visit, so the list reflects the latest scan.
void PagePlaylists::initializePage(DirectionType) { form()->ui_playlists->rebuildModel(false, false); }

void PagePlaylists::linkActivated(const QString& link) {
  // Any link other than these two is ignored.
  if (link == QLatin1String("#select")) {
    form()->ui_playlists->selectAll();
  } else if (link == QLatin1String("#unselect")) {
    form()->ui_playlists->selectNone();
  }
}

void PagePlaylists::selectionChanged(int count) {
  form()->ui_remainingSongsLabel->setText(
      UploadStatus::getRemainingSpaceText(count - StatusData::GetTotalTrackCount()));
  // An empty selection disables Next.
  nextButton()->setEnabled(count != 0);
  _selectedCount = count;
}

bool PagePlaylists::validatePage() {
  form()->ui_playlists->saveSelection();
  // The scan results page restores its own saved estimate when it is reached with Back, which
  // undoes this value.
  TheConfig->SetMusicFileUnscannedEstimate(_selectedCount);
  return true;
}

SetupWizard::PageId PagePlaylists::previousPage() { return SetupWizard::PageScanResults; }

SetupWizard::PageId PagePlaylists::nextPage() { return SetupWizard::PageSync; }
