/*
 * Radio buttons choose between the Music folder and a list of chosen folders, and the list is
 * shown only for the latter. checkDone reports after each change whether the choice is usable.
 * verifyInput turns the choice into a folder list and stores it together with the sharing type.
 * The iTunes and Windows Media Player buttons are wired like the others but hidden.
 */
#include "app/dialogs/MusicSharingSettingsWidget.h"

#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/dialogs/SelectFoldersWidget.h"
#include "app/ui/AppUtils.h"
#include "ui_MusicSharingSettingsWidget.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>

MusicSharingSettingsWidget::MusicSharingSettingsWidget(QWidget* parent, bool nativeDialog)
    : QWidget(parent), _ui(new Ui::MusicSharingSettingsWidget) {
  _ui->setupUi(this);
  SelectFoldersWidget* list = _ui->ui_selectFolders;
  // clicked passes true for the button just checked, so the three whole-source options hide the
  // folder list and the chosen-folder option shows it.
  connect(_ui->ui_shareITunesButton, &QRadioButton::clicked, list, &QWidget::setHidden);
  connect(_ui->ui_shareWmpButton, &QRadioButton::clicked, list, &QWidget::setHidden);
  connect(_ui->ui_shareMyMusicButton, &QRadioButton::clicked, list, &QWidget::setHidden);
  connect(_ui->ui_selectFoldersButton, &QRadioButton::clicked, list, &QWidget::setVisible);

  const int source = TheConfig->GetMusicFilesSharing();
  // Only these stored values select the Music folder; any other value, including the iTunes and
  // media-player ones, opens with the folder list.
  if (source == SHARING_NONE || source == SHARING_MY_MUSIC_FOLDER || source == SHARING_NOT_CHOSEN) {
    // click is used rather than setChecked so that the visibility connections above run. checkDone
    // is connected later, so construction emits no inputDone.
    _ui->ui_shareMyMusicButton->click();
  } else {
    _ui->ui_selectFoldersButton->click();
  }
  _ui->ui_shareITunesButton->hide();
  _ui->ui_shareWmpButton->hide();

  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  QString browseFolder;
  // Without a Music folder, browsing starts in the home folder, written with the platform's
  // separators.
  if (!AppUtils::GetMyMusicFolder(browseFolder)) browseFolder = QDir::toNativeSeparators(QDir::homePath());
  list->initialize(folders, browseFolder, nativeDialog, true);

  for (QRadioButton* button : {_ui->ui_shareITunesButton, _ui->ui_shareWmpButton, _ui->ui_shareMyMusicButton,
                               _ui->ui_selectFoldersButton}) {
    connect(button, &QRadioButton::clicked, this, &MusicSharingSettingsWidget::checkDone);
  }
  connect(list, &SelectFoldersWidget::changed, this, &MusicSharingSettingsWidget::checkDone);
}

MusicSharingSettingsWidget::~MusicSharingSettingsWidget() = default;

void MusicSharingSettingsWidget::updateRemainingSpace() { _ui->ui_selectFolders->updateRemainingSpace(); }

int MusicSharingSettingsWidget::selectedSharingType() const {
  if (_ui->ui_shareITunesButton->isChecked()) return SHARING_ITUNES;
  if (_ui->ui_shareWmpButton->isChecked()) return SHARING_WINDOWS_MEDIA_PLAYER;
  if (_ui->ui_selectFoldersButton->isChecked()) return SHARING_SELECTED_FOLDERS;
  // With no button checked, the Music folder is reported.
  return SHARING_MY_MUSIC_FOLDER;
}

bool MusicSharingSettingsWidget::checkDone() {
  bool usable = false;
  if (_ui->ui_shareITunesButton->isChecked() || _ui->ui_shareWmpButton->isChecked() ||
      _ui->ui_shareMyMusicButton->isChecked()) {
    usable = true;
  } else if (_ui->ui_selectFoldersButton->isChecked()) {
    // The folder option is usable only once the list holds a folder; an empty list emits false.
    usable = !_ui->ui_selectFolders->folders().isEmpty();
  }
  emit inputDone(usable);
  return usable;
}

bool MusicSharingSettingsWidget::verifyInput() {
  const int source = selectedSharingType();
  QelFilePathList folders;
  if (IsChosenFolders(source)) {
    QString error;
    if (_ui->ui_selectFoldersButton->isChecked()) {
      // An empty list leaves folders empty with no error text, while a list with a missing folder
      // is dropped whole.
      if (!_ui->ui_selectFolders->folders().isEmpty() && !_ui->ui_selectFolders->getFolders(folders)) {
        folders.clear();
        error = tr("Selected folder(s) not found.");
      }
    } else {
      QString musicFolder;
      if (AppUtils::GetMyMusicFolder(musicFolder)) {
        const QByteArray bytes = musicFolder.toUtf8();
        folders.push_back(QelFilePath(bytes.constData(), bytes.size()));
      } else {
        error = tr("Default music folder not found.");
      }
    }
    if (folders.empty()) {
      // trimmed drops the leading space when error is empty, leaving just "Please choose at least
      // one folder to share."
      QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                      QString("%1 %2").arg(error, tr("Please choose at least one folder to share.")).trimmed(),
                      QMessageBox::Ok, this);
      box.setEscapeButton(QMessageBox::Ok);
      box.exec();
      return false;
    }
  }
  // For sources outside the chosen-folder case, the folder list stored is empty.
  TheConfig->SetSharedMusicFolders(folders);
  TheConfig->SetMusicFilesSharing(source);
  return true;
}
