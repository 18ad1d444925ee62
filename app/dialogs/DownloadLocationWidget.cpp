/*
 * Lets the user pick where one kind of download goes, and writes that choice back to the config.
 * The constructor and setPurchasesOnly read the kind's stored last path and location kind, then
 * set the folder texts and radio buttons from them. The two slots let the user browse for a
 * folder. save writes the checked radio back for the purchased kind, the whole-library kind or
 * both. _purchasesOnly picks which kind's preferences are read and written, so it has to be set
 * before save.
 */
#include "app/dialogs/DownloadLocationWidget.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/ui/AppUtils.h"
#include "app/ui/DownloadLocation.h"
#include "ui_DownloadLocationWidget.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace {

// The byte count is passed along with the data, so the result does not depend on a terminating
// zero.
QelUtf8String ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return QelUtf8String(bytes.constData(), bytes.size());
}

}  // namespace

DownloadLocationWidget::DownloadLocationWidget(QWidget* parent, bool autoDownload)
    : QWidget(parent), _ui(new Ui::DownloadLocationWidget) {
  _ui->setupUi(this);
  // The checkbox stays hidden; it only carries autoDownload, which save stores for the purchased
  // kind.
  _ui->ui_autoDownloadCheckbox->hide();
  _ui->ui_autoDownloadText->hide();
  _ui->ui_autoDownloadCheckbox->setChecked(autoDownload);
  _ui->ui_musicFolderRadio->setText(tr("Music folder"));
  // Without an iTunes library the choice could only mean the working
  // folder: it is not offered.
  _ui->ui_iTunesRadio->setVisible(iTunesKnown());
  // The path is read first because the chosen-folder radio is labelled from _selectedFolder, and
  // the stored kind may check that radio.
  loadLastPathFromConfig();
  loadRadioButtonsFromConfig();
  updateFolderTexts();
  // clicked is emitted only by the user or by click(), so the setChecked calls made while loading
  // never open the folder dialog.
  connect(_ui->ui_selectFolderRadio, &QRadioButton::clicked, this, &DownloadLocationWidget::selectFolderRadioClicked);
  connect(_ui->ui_changeLocationLabel, &QLabel::linkActivated, this, &DownloadLocationWidget::changeLocationClicked);
}

DownloadLocationWidget::~DownloadLocationWidget() = default;

// An empty media-folder path is taken to mean there is no iTunes library.
bool DownloadLocationWidget::iTunesKnown() { return !DownloadLocation::ITunesMediaFolder().isEmpty(); }

void DownloadLocationWidget::setPurchasesOnly(bool purchasesOnly) {
  _purchasesOnly = purchasesOnly;
  // Switching kind rereads that kind's path and radio choice, dropping any unsaved change made in
  // the widget.
  loadLastPathFromConfig();
  loadRadioButtonsFromConfig();
}

void DownloadLocationWidget::loadLastPathFromConfig() {
  _selectedFolder = DownloadLocation::StoredLastPath(_purchasesOnly);
  updateFolderTexts();
}

void DownloadLocationWidget::updateFolderTexts() {
  // With no folder yet, the radio invites a choice and the change link is hidden, since there is
  // nothing to change.
  if (_selectedFolder.isEmpty()) {
    _ui->ui_selectFolderRadio->setText(tr("I'll select a folder"));
    _ui->ui_selectFolderRadio->setToolTip(QString());
    _ui->ui_changeLocationLabel->hide();
    return;
  }
  // The " - " suffix leads into the change link shown beside the radio. The text carries the
  // folder's display name, while the tooltip below carries the full path.
  _ui->ui_selectFolderRadio->setText(tr("Selected folder: %1").arg(AppUtils::GetFolderDisplayName(_selectedFolder)) +
                                     " - ");
  _ui->ui_selectFolderRadio->setToolTip(tr("Selected folder: %1").arg(_selectedFolder));
  _ui->ui_changeLocationLabel->show();
}

bool DownloadLocationWidget::browseForFolder() {
  // Browsing starts at the last chosen folder, or at the Music folder when none has been chosen.
  const QString start = _selectedFolder.isEmpty() ? DownloadLocation::MusicFolder() : _selectedFolder;
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose folder to download music"), start,
                                                           QFileDialog::ShowDirsOnly);
  // An empty result means the dialog was cancelled: the previous folder is kept, and false tells
  // the caller nothing changed.
  if (folder.isEmpty()) return false;
  _selectedFolder = folder;
  updateFolderTexts();
  return true;
}

void DownloadLocationWidget::changeLocationClicked() {
  // Picking a new folder through the link also selects that option; cancelling leaves the radios
  // as they were.
  if (browseForFolder()) _ui->ui_selectFolderRadio->setChecked(true);
}

void DownloadLocationWidget::selectFolderRadioClicked() {
  // With a folder already known, a click just selects it; only a click with no folder opens the
  // browser.
  if (!_selectedFolder.isEmpty()) return;
  // If browsing is cancelled, the radios are reset from the config, undoing this click.
  if (!browseForFolder()) loadRadioButtonsFromConfig();
}

void DownloadLocationWidget::loadRadioButtonsFromConfig() {
  const bool iTunes = iTunesKnown();
  // iTunes is the default where it is known; the switch below may override it, and an unknown
  // stored kind keeps it.
  if (iTunes) _ui->ui_iTunesRadio->setChecked(true);
  const int kind = DownloadLocation::StoredKind(_purchasesOnly);
  switch (kind) {
    case DownloadLocation::kITunes:
      if (iTunes) {
        _ui->ui_iTunesRadio->setChecked(true);
      } else {
        QEL_TRACE(QEL_TRACE_WARNING, "No iTunes folder for the stored download location; offering the Music folder");
        _ui->ui_musicFolderRadio->setChecked(true);
      }
      break;
    case DownloadLocation::kMusicFolder: _ui->ui_musicFolderRadio->setChecked(true); break;
    case DownloadLocation::kSelectedFolder: _ui->ui_selectFolderRadio->setChecked(true); break;
    // With no stored choice, iTunes is offered where known, otherwise the Music folder.
    case DownloadLocation::kNotChosen:
      (iTunes ? _ui->ui_iTunesRadio : _ui->ui_musicFolderRadio)->setChecked(true);
      break;
    default: QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location: %i", kind); break;
  }
}

// Which preferences get written: purchasesOnly alone writes only the purchased ones, neither flag
// writes only the whole-library ones, and bothKinds writes both. Each warning returns false before
// anything is written.
bool DownloadLocationWidget::save(bool bothKinds) {
  int kind = DownloadLocation::kNotChosen;
  if (_ui->ui_iTunesRadio->isChecked()) {
    // The iTunes folder is checked again because it may have gone since the widget was built.
    if (!iTunesKnown()) {
      QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                           tr("Couldn't find the iTunes folder.  Please select another option."));
      return false;
    }
    kind = DownloadLocation::kITunes;
  } else if (_ui->ui_musicFolderRadio->isChecked()) {
    QString musicFolder;
    if (!AppUtils::GetMyMusicFolder(musicFolder)) {
      QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                           tr("Couldn't find the Music folder.  Please select another option."));
      return false;
    }
    // The folder a download of this choice goes to is the one start-up
    // stored, which is none where the Music folder was made after the start.
    TheConfig->SetMyMusicFolder(ToUtf8(musicFolder));
    kind = DownloadLocation::kMusicFolder;
  } else if (_ui->ui_selectFolderRadio->isChecked()) {
    kind = DownloadLocation::kSelectedFolder;
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location checkbox");
  }

  // The folder is stored for every kind, not only for a chosen folder, so the last folder picked
  // is kept.
  const QelUtf8String folder = ToUtf8(_selectedFolder);
  if (_purchasesOnly || bothKinds) {
    TheConfig->SetDownloadPurchasedLocation(kind);
    TheConfig->SetDownloadPurchasedAuto(_ui->ui_autoDownloadCheckbox->isChecked());
    TheConfig->SetDownloadPurchasedLastPath(folder);
    // This is the only path that skips the whole-library preferences.
    if (_purchasesOnly && !bothKinds) return true;
  }
  TheConfig->SetDownloadAllLocation(kind);
  TheConfig->SetDownloadAllLastPath(folder);
  return true;
}
