/*
 * Builds the settings dialog. It puts the coded upload, upload-education and download pages before
 * the form's tabs, keeps only one of the two upload pages depending on the configured music
 * source, fills the bandwidth list and opens on the requested tab. Tab names map to page object
 * names through one lazily filled table, which both the tab lookups and the removal use. The
 * button box routes OK and Apply through applyChanges. That method lets the upload page collect
 * its changed settings before storing them, writes the podcast and bandwidth choices to the
 * configuration, and asks for an engine restart when a changed setting needs one.
 */
#include "app/dialogs/OptionsDlg.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/dialogs/DownloadWidget.h"
#include "app/dialogs/OptionsAddMoreFolders.h"
#include "app/dialogs/OptionsAddMorePlayer.h"
#include "app/dialogs/UploadEducationWidget.h"
#include "app/dialogs/UploadWidget.h"
#include "app/records/PeerSignals.h"
#include "app/ui/AppUtils.h"
#include "app/ui/StatusWidget.h"
#include "app/ui/UploadStatus.h"
#include "ui_OptionsDlg.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTabWidget>

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace {

// The bit that collectTabChanges sets in restartFlags when a changed setting needs the engine
// restarted; any set bit makes applyChanges emit restartPeer.
const int kRestartEngine = 1 << 1;

// Filled on first use, then returned as is. Each name must equal the objectName of its page, since
// that is how pages are found. Looking up a tab that is not listed adds an empty name, which none
// of the lookups below accept.
std::map<OptionsDlg::TabName, QString>& TabNames() {
  static std::map<OptionsDlg::TabName, QString> names;
  if (names.empty()) {
    names[OptionsDlg::TabUpload] = "ui_uploadTab";
    names[OptionsDlg::TabUploadEducation] = "ui_uploadEducationTab";
    names[OptionsDlg::TabAdvanced] = "ui_advancedTab";
    names[OptionsDlg::TabAbout] = "ui_aboutTab";
    names[OptionsDlg::TabStatus] = "ui_statusTab";
    names[OptionsDlg::TabDownload] = "ui_downloadTab";
  }
  return names;
}

// The factory the upload tab uses for its add-more page: the player page for the Player kind, the
// folders page for any other kind.
OptionsAddMoreWidget* MakeUploadPage(UploadWidget::PageKind kind, QWidget* parent) {
  if (kind == UploadWidget::PageKind::Player) return new OptionsAddMorePlayer(parent);
  return new OptionsAddMoreFolders(parent);
}

}  // namespace

// Maps the page's object name back to its tab by a linear search of the table; a page without a
// listed name, or no page at that index, asserts and yields -1.
OptionsDlg::TabName findTabName(const QTabWidget* tabs, int index) {
  const QWidget* page = tabs != nullptr ? tabs->widget(index) : nullptr;
  const QString name = page != nullptr ? page->objectName() : QString();
  if (!name.isEmpty()) {
    for (const auto& entry : TabNames()) {
      if (entry.second == name) return entry.first;
    }
  }
  QEL_ASSERT(false);
  return static_cast<OptionsDlg::TabName>(-1);
}

// Removes only the first page with the tab's object name; removeTab takes it off the tab bar
// without deleting it, so it stays a child of the dialog.
bool deleteTabName(QTabWidget* tabs, OptionsDlg::TabName tab) {
  const QString name = TabNames()[tab];
  if (tabs != nullptr && !name.isEmpty()) {
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->widget(i)->objectName() == name) {
        tabs->removeTab(i);
        return true;
      }
    }
  }
  QEL_ASSERT(false);
  return false;
}

OptionsDlg::OptionsDlg(TabName initialTab)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint), _ui(new Ui::OptionsDlg) {
  _ui->setupUi(this);
  setWindowTitle(QGuiApplication::applicationDisplayName());

  // The pages built in code, in the tab order: upload, upload education,
  // download, then the form's advanced and About pages.
  _uploadTab = new UploadWidget(this, MakeUploadPage);
  // Object names are set before insertion so that the tab-name table can find these pages.
  _uploadTab->setObjectName("ui_uploadTab");
  _uploadEducationTab = new UploadEducationWidget(this);
  _uploadEducationTab->setObjectName("ui_uploadEducationTab");
  _downloadTab = new DownloadWidget(this);
  _downloadTab->setObjectName("ui_downloadTab");
  QTabWidget* tabs = _ui->ui_tabWidget;
  // Both upload pages sit at the front under the same label, since the constructor removes one of
  // them further down.
  tabs->insertTab(0, _uploadTab, tr("Upload"));
  tabs->insertTab(1, _uploadEducationTab, tr("Upload"));
  tabs->insertTab(2, _downloadTab, tr("Download"));

  // Listed fastest first, because the loop below picks the first choice that is not above the
  // stored rate.
  const struct {
    const char* text;
    int kbps;
  } choices[] = {
      {QT_TR_NOOP("Fastest possible"), INT_MAX}, {QT_TR_NOOP("1024 kbps (Fast)"), 1024},
      {QT_TR_NOOP("512 kbps (Medium)"), 512},    {QT_TR_NOOP("256 kbps (Slow)"), 256},
      {QT_TR_NOOP("128 kbps (Slowest)"), 128},
  };
  for (const auto& choice : choices) _ui->ui_bandwidthDropDown->addItem(QIcon(), tr(choice.text), choice.kbps);
  const uint32_t stored = static_cast<uint32_t>(TheConfig->GetUserAllowedBandwidthKbps());
  // A stored rate below every choice is a tight limit: the slowest choice
  // keeps it tight, where "Fastest possible" would lift it at the next
  // apply.
  int current = _ui->ui_bandwidthDropDown->count() - 1;
  // For a stored 700 kbps, INT_MAX and 1024 both exceed it and 512 does not, so "512 kbps
  // (Medium)" is chosen; the rates are compared as unsigned values.
  for (int i = 0; i < _ui->ui_bandwidthDropDown->count(); ++i) {
    if (static_cast<uint32_t>(_ui->ui_bandwidthDropDown->itemData(i).toInt()) <= stored) {
      current = i;
      break;
    }
  }
  _ui->ui_bandwidthDropDown->setCurrentIndex(current);

  {
    // A temporary status object, used only for the signed-in text and destroyed at the end of the
    // block.
    UploadStatus account;
    _ui->ui_accountNameLabel->setText(account.getLoggedInText());
  }
  _ui->ui_zephrinButton->setText(tr("Go to music player"));

  // Both folder sources show as one name. No source, or one not yet chosen, leaves the name empty;
  // an unknown value is traced and asserted and also leaves it empty.
  const int source = TheConfig->GetMusicFilesSharing();
  QString sourceName;
  switch (source) {
    case SHARING_SELECTED_FOLDERS:
    case SHARING_MY_MUSIC_FOLDER: sourceName = tr("Folders"); break;
    case SHARING_ITUNES: sourceName = tr("iTunes"); break;
    case SHARING_WINDOWS_MEDIA_PLAYER: sourceName = tr("Windows Media Player"); break;
    case SHARING_NONE:
    case SHARING_NOT_CHOSEN: break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unknown music sharing type %i.", source);
      QEL_ASSERT(false);
      break;
  }
  // Without a source, the upload tab is removed and the education page, which offers to start the
  // setup, stays; with a source, the education page is removed instead.
  if (sourceName.isEmpty()) {
    _ui->ui_whereKeepMusicText->hide();
    deleteTabName(tabs, TabUpload);
  } else {
    _ui->ui_whereKeepMusicText->setText(
        tr("Location of my music collection: %1 - <a href=\"#\">Change</a>").arg(sourceName));
    deleteTabName(tabs, TabUploadEducation);
  }
  // Podcasts are offered only for the iTunes source; the box is ticked when the stored setting
  // does not filter them out.
  _ui->ui_includePodcasts->setVisible(source == SHARING_ITUNES);
  _ui->ui_includePodcasts->setChecked(!TheConfig->GetFilterOutPodcasts());

  connect(_ui->ui_buttonBox, &QDialogButtonBox::clicked, this, &OptionsDlg::buttonClicked);
  connect(_ui->ui_zephrinButton, &QPushButton::clicked, this, &OptionsDlg::showZephrin);
  connect(_ui->ui_signOutButton, &QPushButton::clicked, this, &OptionsDlg::signOutButtonClicked);
  connect(_ui->ui_whereKeepMusicText, &QLabel::linkActivated, this, &OptionsDlg::changeSourceLinkClicked);
  connect(_uploadEducationTab, &UploadEducationWidget::startUploadClicked, this, &OptionsDlg::rerunUploadSetupWizard);

  // Falls back to the first page when the requested tab was removed or is unknown: asking for
  // TabUploadEducation while a source is set opens the upload tab at index 0.
  const QString initialName = TabNames()[initialTab];
  int initialIndex = 0;
  for (int i = 0; !initialName.isEmpty() && i < tabs->count(); ++i) {
    if (tabs->widget(i)->objectName() == initialName) {
      initialIndex = i;
      break;
    }
  }
  tabs->setCurrentIndex(initialIndex);

  _ui->ui_logo->setPixmap(QPixmap(":/img/PrefpaneLogo.png"));

  // Connected before the first poll, so that the upload page shows the
  // counts at once instead of a second later.
  connect(_ui->ui_uploadStatus, &StatusWidget::openStatusLink, this, &OptionsDlg::openStatusLink);
  connect(_ui->ui_uploadStatus, &StatusWidget::statusUpdated, _uploadTab, &UploadWidget::uploadStatusUpdated);
  _ui->ui_uploadStatus->setStatus(new UploadStatus);
  connect(_downloadTab, &DownloadWidget::startDownload, this, &OptionsDlg::startDownload);
  connect(_downloadTab, &DownloadWidget::openStatusLink, this, &OptionsDlg::openStatusLink);

  // The form's size, or more when the translated texts need it.
  resize(size().expandedTo(minimumSizeHint()));
  // The dialog shows itself; callers need not call show.
  AppUtils::ShowAndPositionInCenter(this);
}

OptionsDlg::~OptionsDlg() = default;

// OK stores the settings and, when applyChanges reports success, lets the upload tab confirm its
// close before accepting. Apply stores the settings and keeps the dialog open. Any other role,
// such as Cancel, closes the dialog without storing.
void OptionsDlg::buttonClicked(QAbstractButton* button) {
  switch (_ui->ui_buttonBox->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
      if (applyChanges()) {
        _uploadTab->confirmClose();
        accept();
      }
      break;
    case QDialogButtonBox::ApplyRole: applyChanges(); break;
    default: reject(); break;
  }
}

// Closes the dialog before asking the main window to sign out and show the login.
void OptionsDlg::signOutButtonClicked() {
  reject();
  emit signOut(true);
}

// Hands the Change link in the source text on to the main window, which reruns the setup.
void OptionsDlg::changeSourceLinkClicked() { emit rerunUploadSetupWizard(); }

// Collects the current tab first, then every other tab in tab order. The call comes before && so
// that each tab is still collected after one returns false.
bool OptionsDlg::applyChanges() {
  int restartFlags = 0;
  QTabWidget* tabs = _ui->ui_tabWidget;
  const TabName current = findTabName(tabs, tabs->currentIndex());
  bool done = collectTabChanges(current, restartFlags);
  for (int i = 0; i < tabs->count(); ++i) {
    const TabName tab = findTabName(tabs, i);
    if (tab != current) done = collectTabChanges(tab, restartFlags) && done;
  }
  // After the collection, which compares the box with the stored value.
  _uploadTab->applySettings();

  // Stored and announced only when the choice differs from the stored value.
  const bool filterOutPodcasts = !_ui->ui_includePodcasts->isChecked();
  if (filterOutPodcasts != TheConfig->GetFilterOutPodcasts()) {
    TheConfig->SetFilterOutPodcasts(filterOutPodcasts);
    PeerSignals::podcastFilterChanged.Emit(filterOutPodcasts);
  }
  // Stores the chosen item's rate (INT_MAX for "Fastest possible"), then writes all preferences
  // out.
  TheConfig->SetUserAllowedBandwidthKbps(_ui->ui_bandwidthDropDown->currentData().toInt());
  TheConfig->FlushPreferences();

  // A needed restart also closes the dialog; the result is true either way.
  if (restartFlags != 0) {
    emit restartPeer(false);
    accept();
  }
  return true;
}

// Only the upload page has settings to collect, so the other tabs count as done; a changed
// "ManualSync" setting needs the engine restarted.
bool OptionsDlg::collectTabChanges(TabName tab, int& restartFlags) {
  if (tab != TabUpload) return true;
  std::set<std::string> changed;
  const bool collected = _uploadTab->collectChangedSettings(changed);
  if (changed.count("ManualSync") != 0) restartFlags |= kRestartEngine;
  return collected;
}
