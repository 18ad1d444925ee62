/*
 * Shows the playlist model in a table without grid or row selection. The model is replaced
 * whenever the status brings different playlist counts, and the unsaved ticks are carried over.
 * The widget forwards the model's ticked-song count as its own signal and passes saving and bulk
 * ticking through to the current model, doing nothing before one exists.
 */
#include "app/dialogs/PlaylistSelectionWidget.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/PlaylistSelectionWidgetModel.h"
#include "app/ui/UploadStatus.h"
#include "ui_PlaylistSelectionWidget.h"

#include <QHeaderView>

namespace {

// Walks both maps in step, so they count as equal only when keys, labels and counts match at every
// position.
bool SameLabels(const UploadStatus::LabelMap& a, const UploadStatus::LabelMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.label != j->second.label || i->second.count != j->second.count) {
      return false;
    }
  }
  return true;
}

}  // namespace

PlaylistSelectionWidget::PlaylistSelectionWidget(QWidget* parent)
    : QWidget(parent), _ui(new Ui::PlaylistSelectionWidget) {
  _ui->setupUi(this);
  // The first model takes the stored ticks and counts only the new songs.
  rebuildModel(true, false);
  _ui->ui_table->setShowGrid(false);
  _ui->ui_table->setAlternatingRowColors(true);
  _ui->ui_table->setSelectionMode(QAbstractItemView::NoSelection);
}

PlaylistSelectionWidget::~PlaylistSelectionWidget() = default;

void PlaylistSelectionWidget::rebuildModel(bool newSongCounts, bool keepSelection) {
  QelFilePathList selection;
  // Keeping needs a model to keep from, so the first build always reads the stored playlists.
  const bool keep = _model != nullptr && keepSelection;
  if (keep) {
    _model->getCheckedIds(selection);
  } else {
    TheConfig->GetSelectedPlaylists(selection);
  }
  auto* model = new PlaylistSelectionWidgetModel(this, newSongCounts, selection);
  // Kept ticks are the user's, also while every playlist is chosen, and a
  // later save must store them even when no tick moves after the rebuild.
  if (keep) model->restoreTicks(selection, _model->isChanged());
  // The view switches to the new model before the old one is deleted, so it never holds a freed
  // model.
  _ui->ui_table->setModel(model);
  delete _model;
  _model = model;

  // Column 0 holds the box, column 1 the stretched name and column 2 the count; these settings are
  // applied again on every rebuild for the new model.
  QHeaderView* header = _ui->ui_table->horizontalHeader();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header->hide();
  connect(_model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged, this,
          &PlaylistSelectionWidget::selectedTrackCountChanged);
  // Listeners see the rebuilt total even when no tick changes.
  emit selectedTrackCountChanged(_model->getSelectedTrackCount());
}

void PlaylistSelectionWidget::updateFromStatus(const UploadStatus& status) {
  UploadStatus::LabelMap labels;
  // New-song counts, matching those of the rebuild, so a poll with unchanged counts rebuilds
  // nothing.
  status.getPlaylistCountLabels(labels, true);
  if (_model == nullptr) return;
  if (SameLabels(labels, _model->playlistCounts())) return;
  rebuildModel(true, true);
}

void PlaylistSelectionWidget::saveSelection() {
  if (_model != nullptr) _model->saveSelection();
}

void PlaylistSelectionWidget::selectAll() {
  if (_model != nullptr) _model->selectAll();
}

void PlaylistSelectionWidget::selectNone() {
  if (_model != nullptr) _model->selectNone();
}

std::vector<std::string> PlaylistSelectionWidget::getSelectedPlaylistIds() const {
  std::vector<std::string> ids;
  if (_model != nullptr) _model->getCheckedIdStrings(ids);
  return ids;
}

int PlaylistSelectionWidget::getSelectedTrackCount() const {
  return _model == nullptr ? 0 : _model->getSelectedTrackCount();
}
