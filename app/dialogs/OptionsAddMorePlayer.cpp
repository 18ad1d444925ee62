/*
 * The upload tab's player page chooses which tracks to add: new songs, unselected songs or chosen
 * playlists. updateFromStatus takes the counts and texts from the upload status, and every change
 * of choice or count is sent on as countChanged. apply emits the request matching the checked
 * radio, then unchecks that radio so the page starts over.
 */
#include "app/dialogs/OptionsAddMorePlayer.h"

#include "app/dialogs/PlaylistSelectionWidget.h"
#include "app/records/PeerSignals.h"
#include "app/ui/UploadStatus.h"
#include "ui_OptionsAddMorePlayer.h"

#include <QRadioButton>

OptionsAddMorePlayer::OptionsAddMorePlayer(QWidget* parent)
    : OptionsAddMoreWidget(parent), _ui(new Ui::OptionsAddMorePlayer) {
  _ui->setupUi(this);
  connect(_ui->ui_playlistRadio, &QRadioButton::toggled, this, &OptionsAddMorePlayer::playlistButtonToggled);
  for (QRadioButton* radio : {_ui->ui_newSongsRadio, _ui->ui_unselectedRadio, _ui->ui_playlistRadio}) {
    connect(radio, &QRadioButton::clicked, this, &OptionsAddMorePlayer::selectionRadioClicked);
  }
  _ui->ui_playlistSelection->hide();
}

OptionsAddMorePlayer::~OptionsAddMorePlayer() = default;

void OptionsAddMorePlayer::playlistButtonToggled(bool checked) {
  PlaylistSelectionWidget* playlists = _ui->ui_playlistSelection;
  playlists->setVisible(checked);
  if (checked) {
    connect(playlists, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
            &OptionsAddMoreWidget::countChanged, Qt::UniqueConnection);
  } else {
    disconnect(playlists, &PlaylistSelectionWidget::selectedTrackCountChanged, this,
               &OptionsAddMoreWidget::countChanged);
  }
}

void OptionsAddMorePlayer::selectionRadioClicked() {
  emit enableApply(true);
  updateRemainingCount();
}

void OptionsAddMorePlayer::updateRemainingCount() {
  // When no radio is checked, the count is 0.
  int count = 0;
  if (_ui->ui_newSongsRadio->isChecked()) {
    count = _newSongCount;
  } else if (_ui->ui_unselectedRadio->isChecked()) {
    count = _unselectedSongCount;
  } else if (_ui->ui_playlistRadio->isChecked()) {
    count = _ui->ui_playlistSelection->getSelectedTrackCount();
  }
  emit countChanged(count);
}

void OptionsAddMorePlayer::updateFromStatus(const UploadStatus& status) {
  _ui->ui_playlistSelection->updateFromStatus(status);
  _ui->ui_newSongsRadio->setText(status.getNewSongsText());
  _newSongCount = status.getNewSongCount();
  // An option with no songs cannot be chosen.
  _ui->ui_newSongsRadio->setEnabled(_newSongCount > 0);
  _ui->ui_unselectedRadio->setText(status.getUnselectedSongsText());
  _unselectedSongCount = status.getUnselectedSongCount();
  _ui->ui_unselectedRadio->setEnabled(_unselectedSongCount > 0);
  updateRemainingCount();
}

void OptionsAddMorePlayer::apply() {
  QRadioButton* chosen = nullptr;
  if (_ui->ui_newSongsRadio->isChecked()) {
    chosen = _ui->ui_newSongsRadio;
    PeerSignals::selectNewTracks.Emit();
  } else if (_ui->ui_unselectedRadio->isChecked()) {
    chosen = _ui->ui_unselectedRadio;
    PeerSignals::selectUnselectedTracks.Emit();
  } else if (_ui->ui_playlistRadio->isChecked()) {
    chosen = _ui->ui_playlistRadio;
    // The selection is saved before its ids are sent.
    _ui->ui_playlistSelection->saveSelection();
    PeerSignals::selectPlaylists.Emit(_ui->ui_playlistSelection->getSelectedPlaylistIds());
  }
  if (chosen == nullptr) return;
  // An exclusive group never unchecks its checked button on request.
  chosen->setAutoExclusive(false);
  chosen->setChecked(false);
  chosen->setAutoExclusive(true);
}
