/*
 * The upload tab's chosen-folder page wraps a SelectFoldersWidget filled from the stored shared
 * folders. Count changes from the list are passed on and enable Apply. apply checks the listed
 * folders before storing the list and the new-song estimate, then emits selectUnselectedTracks.
 * hasUnappliedChanges compares listed and stored folders, ignoring order.
 */
#include "app/dialogs/OptionsAddMoreFolders.h"

#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "app/ui/AppUtils.h"
#include "app/ui/UploadStatus.h"
#include "ui_OptionsAddMoreFolders.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SortedBytes(const QelFilePathList& paths) {
  std::vector<std::string> bytes;
  // Sorted byte strings make the comparison ignore list order, while a folder listed twice still
  // counts twice.
  for (const QelFilePath& path : paths) bytes.emplace_back(path.GetBytes(), path.GetSizeInBytes());
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace

OptionsAddMoreFolders::OptionsAddMoreFolders(QWidget* parent)
    : OptionsAddMoreWidget(parent), _ui(new Ui::OptionsAddMoreFolders) {
  _ui->setupUi(this);
  QString browseFolder;
  if (!AppUtils::GetMyMusicFolder(browseFolder)) browseFolder = QDir::toNativeSeparators(QDir::homePath());
  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  // The status brings the counts; counting now would repeat the engine's.
  _ui->ui_selectFoldersWidget->initialize(folders, browseFolder, true, false);
  _ui->ui_selectFoldersWidget->setRemainingSpaceHidden(true);
  _ui->ui_selectFoldersWidget->show();
  connect(_ui->ui_selectFoldersWidget, &SelectFoldersWidget::countChanged, this,
          &OptionsAddMoreFolders::processCountChanged);
}

OptionsAddMoreFolders::~OptionsAddMoreFolders() = default;

void OptionsAddMoreFolders::processCountChanged(int count) {
  emit countChanged(count);
  // A zero count does not disable Apply again.
  if (count != 0) emit enableApply(true);
}

void OptionsAddMoreFolders::updateFromStatus(const UploadStatus& status) {
  UploadStatus::LabelMap labels;
  status.getFolderCountLabels(labels);
  _ui->ui_selectFoldersWidget->updateFolderCounts(labels);
}

void OptionsAddMoreFolders::apply() {
  SelectFoldersWidget* list = _ui->ui_selectFoldersWidget;
  QelFilePathList folders;
  if (!list->getFolders(folders)) {
    // Storing the folders before the missing one would drop every folder
    // listed after it from the upload.
    const QString missing = list->folders().value(static_cast<int>(folders.size()));
    QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                         tr("The folder %1 could not be found. Remove it from the list, then upload again.")
                             .arg(QDir::toNativeSeparators(missing)));
    return;
  }
  // The estimate is stored first, then the folder list, then the signal.
  TheConfig->SetMusicFileUnscannedEstimate(list->getNewFolderSongCount());
  TheConfig->SetSharedMusicFolders(folders);
  PeerSignals::selectUnselectedTracks.Emit();
}

bool OptionsAddMoreFolders::hasUnappliedChanges() {
  QelFilePathList listed;
  // The result of getFolders is ignored; whatever it filled in is compared.
  _ui->ui_selectFoldersWidget->getFolders(listed);
  QelFilePathList stored;
  TheConfig->GetSharedMusicFolders(stored);
  return SortedBytes(listed) != SortedBytes(stored);
}
