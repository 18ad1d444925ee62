/*
 * Builds the playlist rows from two parallel preference lists, names and external ids, and pairs
 * each row with its song count from a fresh upload status. The rows are served to a view as check
 * box, name and count columns. Ticks change through setData, the bulk setters or restoreTicks.
 * Every change except the restore recounts the ticked songs, signals the new total and marks the
 * model changed. saveSelection writes the ticked ids to the configuration only once the model is
 * marked changed.
 */
#include "app/dialogs/PlaylistSelectionWidgetModel.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

#include <QString>

#include <algorithm>
#include <set>

namespace {

// The raw bytes of a path, used as the key for ids in sets and in the count map.
std::string Bytes(const QelFilePath& path) { return std::string(path.GetBytes(), path.GetSizeInBytes()); }

// The path decoded as UTF-8, for display and sorting.
QString Text(const QelFilePath& path) {
  return QString::fromUtf8(path.GetBytes(), static_cast<int>(path.GetSizeInBytes()));
}

}  // namespace

PlaylistSelectionWidgetModel::PlaylistSelectionWidgetModel(QObject* parent, bool newSongCounts,
                                                           const QelFilePathList& selectedIds)
    : QAbstractTableModel(parent) {
  QelFilePathList playlistNames;
  QelFilePathList playlistIds;
  TheConfig->GetParsedPlaylistNames(playlistNames);
  TheConfig->GetParsedPlaylistExternalIds(playlistIds);
  UploadStatus status;
  status.getPlaylistCountLabels(_playlistCounts, newSongCounts);
  // Mismatched list sizes are only traced; the rows are still built.
  if (playlistNames.size() != playlistIds.size()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "playlistNames.size() == playlistIds.size()");
  }
  if (playlistNames.size() != _playlistCounts.size()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "playlistNames.size() == playlistCounts_.size()");
  }

  const bool filtering = TheConfig->GetPlaylistFiltering();
  std::set<std::string> selected;
  for (const QelFilePath& id : selectedIds) selected.insert(Bytes(id));
  // Rows run to the shorter of the two lists: three names with two ids give two rows.
  const size_t rows = std::min(playlistNames.size(), playlistIds.size());
  for (size_t i = 0; i < rows; ++i) {
    PlaylistEntry entry;
    entry.name = playlistNames[i];
    entry.id = playlistIds[i];
    // With filtering off, every row is ticked. With filtering on and a stored selection of A, rows
    // A and B show A ticked and B unticked.
    entry.ticked = !filtering || selected.count(Bytes(entry.id)) != 0;
    _rows.push_back(entry);
  }
  // The sort is stable, so names that differ only in case keep their parsed order.
  std::stable_sort(_rows.begin(), _rows.end(), [](const PlaylistEntry& a, const PlaylistEntry& b) {
    return QString::compare(Text(a.name), Text(b.name), Qt::CaseInsensitive) < 0;
  });
}

// A flat table: a valid parent has no children.
int PlaylistSelectionWidgetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int PlaylistSelectionWidgetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

// Looked up by the row's id bytes; null when the status has no count for that playlist.
const UploadStatus::LabelCount* PlaylistSelectionWidgetModel::countOf(int row) const {
  auto found = _playlistCounts.find(Bytes(_rows[row].id));
  return found == _playlistCounts.end() ? nullptr : &found->second;
}

// Column 0 answers only the check state, column 1 the name and column 2 the count label when a
// count exists; every other request gets an empty value.
QVariant PlaylistSelectionWidgetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
  const PlaylistEntry& entry = _rows[index.row()];
  switch (index.column()) {
    case 0:
      if (role == Qt::CheckStateRole) return entry.ticked ? Qt::Checked : Qt::Unchecked;
      break;
    case 1:
      if (role == Qt::DisplayRole) return Text(entry.name);
      break;
    case 2:
      if (role == Qt::DisplayRole) {
        const UploadStatus::LabelCount* count = countOf(index.row());
        if (count != nullptr) return count->label;
      }
      break;
    default: break;
  }
  return QVariant();
}

QVariant PlaylistSelectionWidgetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    if (section == 1) return tr("Playlist name");
    if (section == 2) return tr("Track count");
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

// Column 0 stays editable and checkable for every row.
Qt::ItemFlags PlaylistSelectionWidgetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (!index.isValid() || index.row() >= rowCount()) return flags;
  if (index.column() == 0) return flags | Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
  const UploadStatus::LabelCount* count = countOf(index.row());
  // An empty playlist shows greyed, yet its box stays usable.
  if (count != nullptr && count->count == 0) flags &= ~Qt::ItemIsEnabled;
  return flags;
}

// Only column 0 takes edits. A state other than checked or unchecked leaves the tick as it is, but
// still signals and marks the model changed.
bool PlaylistSelectionWidgetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() != 0) return false;
  if (role != Qt::EditRole && role != Qt::CheckStateRole) return false;
  const int state = value.toInt();
  if (state == Qt::Unchecked) _rows[index.row()].ticked = false;
  if (state == Qt::Checked) _rows[index.row()].ticked = true;
  notifyChecks(index, index);
  return true;
}

// The new total is sent before the view is told to repaint the range.
void PlaylistSelectionWidgetModel::notifyChecks(const QModelIndex& first, const QModelIndex& last) {
  emit selectedTrackCountChanged(getSelectedTrackCount());
  emit dataChanged(first, last);
  _changed = true;
}

// Sums the counts of the ticked rows that have a count entry: ticked rows of 3 and 5 songs plus
// one without an entry give 8.
int PlaylistSelectionWidgetModel::getSelectedTrackCount() const {
  int sum = 0;
  for (int row = 0; row < rowCount(); ++row) {
    if (!_rows[row].ticked) continue;
    const UploadStatus::LabelCount* count = countOf(row);
    if (count != nullptr) sum += count->count;
  }
  return sum;
}

// Both getters replace the list's contents with the ticked ids in row order, which is name order.
void PlaylistSelectionWidgetModel::getCheckedIds(QelFilePathList& ids) const {
  ids.clear();
  for (const PlaylistEntry& entry : _rows) {
    if (entry.ticked) ids.push_back(entry.id);
  }
}

void PlaylistSelectionWidgetModel::getCheckedIdStrings(std::vector<std::string>& ids) const {
  ids.clear();
  for (const PlaylistEntry& entry : _rows) {
    if (entry.ticked) ids.push_back(Bytes(entry.id));
  }
}

// An empty table has no index range to report, so only the zero total is sent, and the model still
// counts as changed.
void PlaylistSelectionWidgetModel::setAll(bool ticked) {
  for (PlaylistEntry& entry : _rows) entry.ticked = ticked;
  if (_rows.empty()) {
    emit selectedTrackCountChanged(0);
    _changed = true;
    return;
  }
  notifyChecks(index(0, 0), index(rowCount() - 1, 0));
}

void PlaylistSelectionWidgetModel::selectAll() { setAll(true); }

void PlaylistSelectionWidgetModel::selectNone() { setAll(false); }

// Ticks exactly the rows whose id is listed and ignores listed ids that have no row; no signal is
// emitted.
void PlaylistSelectionWidgetModel::restoreTicks(const QelFilePathList& ids, bool changed) {
  std::set<std::string> ticked;
  for (const QelFilePath& id : ids) ticked.insert(Bytes(id));
  for (PlaylistEntry& entry : _rows) entry.ticked = ticked.count(Bytes(entry.id)) != 0;
  _changed = changed;
}

// Filtering is turned on together with the stored list, so a list with every playlist ticked is
// stored as an explicit choice.
void PlaylistSelectionWidgetModel::saveSelection() {
  if (!_changed) return;
  QelFilePathList ids;
  getCheckedIds(ids);
  TheConfig->SetSelectedPlaylists(ids);
  TheConfig->SetPlaylistFiltering(true);
}
