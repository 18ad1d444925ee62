/*
 * Keeps the shared music folders as native-separator strings in `_folders` and their song counts
 * in `_folderCounts`, keyed by those same strings. Counts arrive by two routes. The engine's
 * labels come through updateFolderCounts, and the quick counter's numbers come through its
 * FolderCount signal into updateFolderCount. countUncountedFolders hands any listed folder without
 * an entry to the counter. The model holds no data of its own and reads the widget's members, so
 * every change to `_folders` is bracketed by the model's reset or removal calls; most changes end
 * in updateRemainingSpace, which sums the known counts and emits countChanged.
 */
#include "app/dialogs/SelectFoldersWidget.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/QuickFileCounterManager.h"
#include "app/ui/AppUtils.h"
#include "ui_SelectFoldersWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>
#include <set>
#include <string>

namespace {

// The engine's paths are raw bytes and the list holds QStrings; both directions go through UTF-8.
QelFilePath ToPath(const QString& folder) {
  const QByteArray bytes = folder.toUtf8();
  return QelFilePath(bytes.constData(), bytes.size());
}

// Invalid UTF-8 sequences are replaced in the QString, so such a path does not convert back to the
// same bytes.
QString FromPath(const QelFilePath& path) {
  return QString::fromUtf8(path.GetBytes(), static_cast<int>(path.GetSizeInBytes()));
}

// Paths are compared by their exact bytes, and the set gives quick lookup when matching listed or
// removed folders against the configuration.
std::set<std::string> ByteSet(const QelFilePathList& paths) {
  std::set<std::string> set;
  for (const QelFilePath& path : paths) set.insert(std::string(path.GetBytes(), path.GetSizeInBytes()));
  return set;
}

// Whether `folder` is `kept` or lies inside it.
bool IsWithin(const QString& folder, const QString& kept) {
  // Equal paths count as nested, which is how duplicates are dropped.
  if (folder == kept) return true;
  // The separator is appended so that "/a/bc" is not taken to lie in "/a/b", because the prefix
  // becomes "/a/b/"; a kept path already ending in '/', such as "/", is used as it is.
  const QString prefix = kept.endsWith('/') ? kept : kept + '/';
  return folder.startsWith(prefix);
}

}  // namespace

SelectFoldersWidget::SelectFoldersModel::SelectFoldersModel(SelectFoldersWidget* widget)
    : QAbstractTableModel(widget), _widget(widget) {}

int SelectFoldersWidget::SelectFoldersModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, one per listed folder.
  return parent.isValid() ? 0 : _widget->_folders.size();
}

int SelectFoldersWidget::SelectFoldersModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant SelectFoldersWidget::SelectFoldersModel::data(const QModelIndex& index, int role) const {
  // A row outside the list gives an empty value instead of an out-of-range access.
  if (!index.isValid() || index.row() < 0 || index.row() >= _widget->_folders.size()) return QVariant();
  const QString& folder = _widget->_folders.at(index.row());
  if (index.column() == 0) {
    if (role == Qt::DisplayRole) return AppUtils::GetFolderDisplayName(folder);
    if (role == Qt::ToolTipRole) return folder;
  } else if (index.column() == 1 && role == Qt::DisplayRole) {
    auto found = _widget->_folderCounts.find(folder);
    // A folder with no entry yet is taken to be still counting.
    if (found == _widget->_folderCounts.end()) return QCoreApplication::translate("SelectFoldersWidget", "Scanning...");
    return found->second.label;
  }
  return QVariant();
}

void SelectFoldersWidget::SelectFoldersModel::countsChanged(int firstRow, int lastRow) {
  // An empty list reaches here from updateFolderCounts with lastRow -1, which is ignored.
  if (firstRow > lastRow) return;
  emit dataChanged(index(firstRow, 1), index(lastRow, 1));
}

SelectFoldersWidget::SelectFoldersWidget(QWidget* parent)
    : QWidget(parent),
      _ui(new Ui::SelectFoldersWidget),
      _model(new SelectFoldersModel(this)),
      _counter(new QuickFileCounterManager(this)) {
  _ui->setupUi(this);
  _ui->ui_folderList->setModel(_model);
  setMinimumSize(minimumSizeHint());
  hide();
  // Each root the counter finishes arrives in updateFolderCount.
  connect(_counter, &QuickFileCounterManager::FolderCount, this, &SelectFoldersWidget::updateFolderCount);
}

SelectFoldersWidget::~SelectFoldersWidget() = default;

void SelectFoldersWidget::initialize(const QelFilePathList& folders, const QString& browseFolder, bool nativeDialog,
                                     bool countNow) {
  _browseFolder = QDir::toNativeSeparators(browseFolder);
  _nativeDialog = nativeDialog;
  _model->beginReset();
  // The stored order is kept as given; sorting and pruning happen only when folders are added.
  for (const QelFilePath& folder : folders) _folders.append(FromPath(folder));
  _model->endReset();

  DropFileWidget* list = _ui->ui_folderList;
  list->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list->verticalHeader()->hide();
  // Every column stretches, then column 1 is set back to fit its contents, so the name column
  // takes the spare width.
  list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list->horizontalHeader()->hide();
  list->setShowGrid(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);

  // These connections are made here, not in the constructor, so a second call would connect them
  // again.
  connect(list, &DropFileWidget::itemsDropped, this, &SelectFoldersWidget::processPathsAndAddToList);
  connect(_ui->ui_addFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::addFolder);
  connect(_ui->ui_removeFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::removeFolder);

  updateRemainingSpace();
  // With countNow false, uncounted folders show "Scanning..." until updateFolderCounts or an
  // addition starts the counter.
  if (countNow) countUncountedFolders();
}

bool SelectFoldersWidget::getFolders(QelFilePathList& folders) const {
  for (const QString& folder : _folders) {
    // Folders before the first missing one are already appended when this returns false.
    if (!QDir(folder).exists()) return false;
    folders.push_back(ToPath(folder));
  }
  return true;
}

int SelectFoldersWidget::getNewFolderSongCount() const {
  QelFilePathList listed;
  // The result is not checked, so only the folders before the first missing one are summed.
  getFolders(listed);
  QelFilePathList stored;
  TheConfig->GetSharedMusicFolders(stored);
  const std::set<std::string> storedSet = ByteSet(stored);
  int sum = 0;
  for (const QelFilePath& folder : listed) {
    // Folders already in the configuration, matched by bytes, are skipped.
    if (storedSet.count(std::string(folder.GetBytes(), folder.GetSizeInBytes())) != 0) continue;
    auto found = _folderCounts.find(FromPath(folder));
    // A folder still being counted adds 0.
    if (found != _folderCounts.end()) sum += found->second.count;
  }
  return sum;
}

void SelectFoldersWidget::updateFolderCounts(const UploadStatus::LabelMap& counts) {
  bool changedAny = false;
  for (const auto& entry : counts) {
    const QString folder = QString::fromUtf8(entry.first.data(), static_cast<int>(entry.first.size()));
    auto found = _folderCounts.find(folder);
    if (found == _folderCounts.end()) {
      _folderCounts[folder] = entry.second;
      changedAny = true;
    } else if (found->second.label != entry.second.label) {
      found->second = entry.second;
      changedAny = true;
    }
  }
  // All rows are refreshed once instead of once per changed folder.
  if (changedAny) _model->countsChanged(0, _folders.size() - 1);
  // Folders the engine did not report are then given to the quick counter.
  countUncountedFolders();
}

int SelectFoldersWidget::knownSongCount() const {
  int sum = 0;
  for (const QString& folder : _folders) {
    auto found = _folderCounts.find(folder);
    // Entries of folders no longer listed stay in the map but are not summed.
    if (found != _folderCounts.end()) sum += found->second.count;
  }
  return sum;
}

void SelectFoldersWidget::updateRemainingSpace() {
  const int sum = knownSongCount();
  _ui->ui_remainingSpaceLabel->setText(UploadStatus::getRemainingSpaceText(sum));
  emit countChanged(sum);
}

void SelectFoldersWidget::setRemainingSpaceHidden(bool hidden) { _ui->ui_remainingSpaceLabel->setHidden(hidden); }

void SelectFoldersWidget::countUncountedFolders() {
  std::vector<QelFilePath> uncounted;
  for (const QString& folder : _folders) {
    // Only folders with no entry at all are counted, so a folder with an engine count is never
    // recounted here.
    if (_folderCounts.count(folder) == 0) uncounted.push_back(ToPath(folder));
  }
  if (!uncounted.empty()) _counter->countFolders(uncounted);
  updateRemainingSpace();
}

void SelectFoldersWidget::addFolder() {
  // The dialog opens at the first listed folder, else at the folder passed to initialize.
  const QString start = _folders.isEmpty() ? _browseFolder : _folders.first();
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  // With the native dialog, symlinks are left unresolved; otherwise Qt's own dialog is used.
  options |= _nativeDialog ? QFileDialog::DontResolveSymlinks : QFileDialog::DontUseNativeDialog;
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Select a folder to add"), start, options);
  // An empty result means the dialog was cancelled.
  if (!folder.isEmpty()) processPathsAndAddToList(QStringList(folder));
}

void SelectFoldersWidget::processPathsAndAddToList(const QStringList& paths) {
  if (paths.isEmpty()) return;
  _model->beginReset();
  for (const QString& path : paths) _folders.append(QDir::toNativeSeparators(path));
  // Plain string order, for example "/a", "/a/b", "/ab".
  std::sort(_folders.begin(), _folders.end());
  // Sorted, an outer folder comes before everything inside it; each entry
  // is checked against every folder kept so far, so a sibling that sorts
  // between them ("/a/b c" between "/a/b" and "/a/b/c") cannot shield a
  // nested one.
  QStringList kept;
  for (const QString& folder : _folders) {
    const bool nested =
        std::any_of(kept.begin(), kept.end(), [&folder](const QString& outer) { return IsWithin(folder, outer); });
    // Example: adding "/a/b" to "/a" and "/a" gives "/a", "/a", "/a/b"; the second "/a" and "/a/b"
    // lie within the kept "/a" and are dropped.
    if (!nested) kept.append(folder);
  }
  _folders = kept;
  // Display order is by last path component; the sort is stable, so two folders of the same name
  // stay in path order.
  std::stable_sort(_folders.begin(), _folders.end(), [](const QString& a, const QString& b) {
    return QFileInfo(a).fileName() < QFileInfo(b).fileName();
  });
  _model->endReset();

  countUncountedFolders();

  // The first new path is made current and scrolled to; if it was pruned as nested, it is not
  // found and nothing moves.
  const int row = _folders.indexOf(QDir::toNativeSeparators(paths.first()));
  if (row >= 0) {
    const QModelIndex index = _model->index(row, 0);
    _ui->ui_folderList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    _ui->ui_folderList->scrollTo(index);
  }
  emit changed();
  updateRemainingSpace();
}

void SelectFoldersWidget::removeFolder() {
  std::set<int> rows;
  for (const QModelIndex& index : _ui->ui_folderList->selectionModel()->selectedIndexes()) {
    // Selected indexes come one per cell; taking column 0 gives one per row.
    if (index.column() == 0) rows.insert(index.row());
  }
  std::set<std::string> removed;
  // Rows go from the highest down, so each removal leaves the indexes still to remove unchanged.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    _model->beginRemoveRow(*row);
    const QByteArray bytes = _folders.at(*row).toUtf8();
    removed.insert(std::string(bytes.constData(), bytes.size()));
    _folders.removeAt(*row);
    _model->endRemoveRow();
  }
  // A removal needs no apply step: the scan stops looking there at once.
  QelFilePathList stored;
  TheConfig->GetSharedMusicFolders(stored);
  // Every stored folder whose bytes equal a removed one is dropped from the configuration.
  stored.erase(std::remove_if(stored.begin(), stored.end(),
                              [&removed](const QelFilePath& path) {
                                return removed.count(std::string(path.GetBytes(), path.GetSizeInBytes())) != 0;
                              }),
               stored.end());
  TheConfig->SetSharedMusicFolders(stored);
  emit changed();
  updateRemainingSpace();
}

void SelectFoldersWidget::updateFolderCount(const QString& folder, unsigned int count) {
  // The counter's number replaces any entry, including one from the engine, with a label made from
  // it.
  _folderCounts[folder] = UploadStatus::LabelCount{Status::getSongCountText(static_cast<int>(count), false),
                                                   static_cast<int>(count)};
  // A folder no longer listed, or the counter's empty path, matches no row; the entry is stored
  // but nothing is repainted.
  const int row = _folders.indexOf(folder);
  if (row >= 0) _model->countsChanged(row, row);
  updateRemainingSpace();
}
