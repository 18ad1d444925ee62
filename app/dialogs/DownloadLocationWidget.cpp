#include "app/dialogs/DownloadLocationWidget.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/ui/AppUtils.h"
#include "ui_DownloadLocationWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMap>
#include <QMessageBox>

namespace {

QString FromUtf8(const QelUtf8String& text) {
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

QelUtf8String ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return QelUtf8String(bytes.constData(), bytes.size());
}

// The name iTunes gives its automatic-add folder, by language; tried in key
// order, "universal" when none is there.
const QMap<QString, QString>& AutoAddFolderNames() {
  static QMap<QString, QString> names;
  if (names.isEmpty()) {
    names.insert("da", QString::fromUtf8("Føj automatisk til iTunes"));
    names.insert("de", QString::fromUtf8("Automatisch zu iTunes hinzufügen"));
    names.insert("en", QString::fromUtf8("Automatically Add to iTunes"));
    names.insert("en_GB", QString::fromUtf8("Automatically Add to iTunes"));
    names.insert("es", QString::fromUtf8("Añadir automáticamente a iTunes"));
    names.insert("fi", QString::fromUtf8("Lisää automaattisesti iTunesiin"));
    names.insert("fr", QString::fromUtf8("Ajouter automatiquement à iTunes"));
    names.insert("it", QString::fromUtf8("Aggiungi automaticamente a iTunes"));
    names.insert("ja", QString::fromUtf8("iTunes に自動的に追加"));
    names.insert("ko", QString::fromUtf8("iTunes에 자동으로 추가"));
    names.insert("nl", QString::fromUtf8("Voeg automatisch toe aan iTunes"));
    names.insert("no", QString::fromUtf8("Legg til automatisk i iTunes"));
    names.insert("pl", QString::fromUtf8("Automatycznie dodaj do iTunes"));
    names.insert("pt", QString::fromUtf8("Adicionar Automaticamente ao iTunes"));
    names.insert("pt_PT", QString::fromUtf8("Adicionar ao iTunes automaticamente"));
    names.insert("ru", QString::fromUtf8("Автоматически добавлять в iTunes"));
    names.insert("sv", QString::fromUtf8("Lägg automatiskt till i iTunes"));
    names.insert("universal", QString::fromUtf8("Automatically Add to iTunes.localized"));
    names.insert("zh-TW", QString::fromUtf8("自動加入 iTunes"));
    names.insert("zh_CN", QString::fromUtf8("自动添加到 iTunes"));
  }
  return names;
}

QString ITunesMediaFolder() {
  QelUtf8String path;
  TheConfig->GetiTunesMusicFolderPath(path);
  return FromUtf8(path);
}

QString StoredMusicFolder() {
  QelUtf8String folder;
  TheConfig->GetMyMusicFolder(folder);
  return FromUtf8(folder);
}

}  // namespace

DownloadLocationWidget::DownloadLocationWidget(QWidget* parent, bool autoDownload)
    : QWidget(parent), _ui(new Ui::DownloadLocationWidget) {
  _ui->setupUi(this);
  _ui->ui_autoDownloadCheckbox->hide();
  _ui->ui_autoDownloadText->hide();
  _ui->ui_autoDownloadCheckbox->setChecked(autoDownload);
  _ui->ui_musicFolderRadio->setText(tr("Music folder"));
  // Without an iTunes library the choice could only mean the working
  // folder: it is not offered.
  _ui->ui_iTunesRadio->setVisible(iTunesKnown());
  loadLastPathFromConfig();
  loadRadioButtonsFromConfig();
  updateFolderTexts();
  connect(_ui->ui_selectFolderRadio, &QRadioButton::clicked, this, &DownloadLocationWidget::selectFolderRadioClicked);
  connect(_ui->ui_changeLocationLabel, &QLabel::linkActivated, this, &DownloadLocationWidget::changeLocationClicked);
}

DownloadLocationWidget::~DownloadLocationWidget() = default;

bool DownloadLocationWidget::iTunesKnown() { return !ITunesMediaFolder().isEmpty(); }

void DownloadLocationWidget::setPurchasesOnly(bool purchasesOnly) {
  _purchasesOnly = purchasesOnly;
  loadLastPathFromConfig();
  loadRadioButtonsFromConfig();
}

void DownloadLocationWidget::loadLastPathFromConfig() {
  QelUtf8String path;
  if (_purchasesOnly) {
    TheConfig->GetDownloadPurchasedLastPath(path);
  } else {
    TheConfig->GetDownloadAllLastPath(path);
  }
  _selectedFolder = FromUtf8(path);
  updateFolderTexts();
}

void DownloadLocationWidget::updateFolderTexts() {
  if (_selectedFolder.isEmpty()) {
    _ui->ui_selectFolderRadio->setText(tr("I'll select a folder"));
    _ui->ui_selectFolderRadio->setToolTip(QString());
    _ui->ui_changeLocationLabel->hide();
    return;
  }
  _ui->ui_selectFolderRadio->setText(tr("Selected folder: %1").arg(AppUtils::GetFolderDisplayName(_selectedFolder)) +
                                     " - ");
  _ui->ui_selectFolderRadio->setToolTip(tr("Selected folder: %1").arg(_selectedFolder));
  _ui->ui_changeLocationLabel->show();
}

bool DownloadLocationWidget::browseForFolder() {
  const QString start = _selectedFolder.isEmpty() ? StoredMusicFolder() : _selectedFolder;
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose folder to download music"), start,
                                                           QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return false;
  _selectedFolder = folder;
  updateFolderTexts();
  return true;
}

void DownloadLocationWidget::changeLocationClicked() {
  if (browseForFolder()) _ui->ui_selectFolderRadio->setChecked(true);
}

void DownloadLocationWidget::selectFolderRadioClicked() {
  if (!_selectedFolder.isEmpty()) return;
  if (!browseForFolder()) loadRadioButtonsFromConfig();
}

void DownloadLocationWidget::loadRadioButtonsFromConfig() {
  const bool iTunes = iTunesKnown();
  if (iTunes) _ui->ui_iTunesRadio->setChecked(true);
  const int kind = _purchasesOnly ? TheConfig->GetDownloadPurchasedLocation() : TheConfig->GetDownloadAllLocation();
  switch (kind) {
    case kITunes:
      if (iTunes) {
        _ui->ui_iTunesRadio->setChecked(true);
      } else {
        QEL_TRACE(QEL_TRACE_WARNING, "No iTunes folder for the stored download location; offering the Music folder");
        _ui->ui_musicFolderRadio->setChecked(true);
      }
      break;
    case kMusicFolder: _ui->ui_musicFolderRadio->setChecked(true); break;
    case kSelectedFolder: _ui->ui_selectFolderRadio->setChecked(true); break;
    case kNotChosen: (iTunes ? _ui->ui_iTunesRadio : _ui->ui_musicFolderRadio)->setChecked(true); break;
    default: QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location: %i", kind); break;
  }
}

bool DownloadLocationWidget::save(bool bothKinds) {
  int kind = kNotChosen;
  if (_ui->ui_iTunesRadio->isChecked()) {
    if (!iTunesKnown()) {
      QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                           tr("Couldn't find the iTunes folder.  Please select another option."));
      return false;
    }
    kind = kITunes;
  } else if (_ui->ui_musicFolderRadio->isChecked()) {
    QString musicFolder;
    if (!AppUtils::GetMyMusicFolder(musicFolder)) {
      QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                           tr("Couldn't find the Music folder.  Please select another option."));
      return false;
    }
    kind = kMusicFolder;
  } else if (_ui->ui_selectFolderRadio->isChecked()) {
    kind = kSelectedFolder;
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location checkbox");
  }

  const QelUtf8String folder = ToUtf8(_selectedFolder);
  if (_purchasesOnly || bothKinds) {
    TheConfig->SetDownloadPurchasedLocation(kind);
    TheConfig->SetDownloadPurchasedAuto(_ui->ui_autoDownloadCheckbox->isChecked());
    TheConfig->SetDownloadPurchasedLastPath(folder);
    if (_purchasesOnly && !bothKinds) return true;
  }
  TheConfig->SetDownloadAllLocation(kind);
  TheConfig->SetDownloadAllLastPath(folder);
  return true;
}

QString DownloadLocationWidget::getComputedDownloadLocation(bool purchasesOnly) {
  const QMap<QString, QString>& names = AutoAddFolderNames();
  const int kind = purchasesOnly ? TheConfig->GetDownloadPurchasedLocation() : TheConfig->GetDownloadAllLocation();
  QString result;
  switch (kind) {
    case kMusicFolder: result = StoredMusicFolder(); break;
    case kSelectedFolder: {
      QelUtf8String path;
      if (purchasesOnly) {
        TheConfig->GetDownloadPurchasedLastPath(path);
      } else {
        TheConfig->GetDownloadAllLastPath(path);
      }
      result = FromUtf8(path);
      break;
    }
    case kITunes: {
      const QString mediaFolder = ITunesMediaFolder();
      // An empty or relative path would name a place under the process's
      // working folder.
      if (mediaFolder.isEmpty() || QDir::isRelativePath(mediaFolder)) {
        QEL_TRACE(QEL_TRACE_ERROR, "No iTunes media folder is known: no download location");
        return QString();
      }
      const QDir folder(mediaFolder);
      for (auto name = names.constBegin(); name != names.constEnd(); ++name) {
        if (folder.exists(name.value())) {
          QEL_TRACE(QEL_TRACE_INFO, "Found iTunes directory for %s", name.key().toUtf8().constData());
          result = folder.absoluteFilePath(name.value());
          break;
        }
      }
      if (result.isEmpty()) {
        QEL_TRACE(QEL_TRACE_INFO, "Could not find iTunes autoadd directory, assuming localized universal");
        result = folder.absoluteFilePath(names.value("universal"));
      }
      break;
    }
    default: QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location: %i", kind); return QString();
  }
  // The download queue refuses a relative folder; better no folder than
  // one that depends on where the program was started.
  if (!result.isEmpty() && QDir::isRelativePath(result)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Download location is not an absolute path: %s", result.toUtf8().constData());
    return QString();
  }
  return result;
}
