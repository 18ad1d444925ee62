/*
 * Builds the upload tab from the configured music source. The source decides which page the
 * factory makes: a folders page, a player page, or none for no sharing. That page's signals drive
 * the remaining-space label and the Upload button. The page applies its own selection on Upload,
 * or when the user chooses Upload while closing. The check box reaches the configuration only
 * through applySettings, and collectChangedSettings reports whether it would change anything.
 * Status polls refresh the page and redraw the label with the last count.
 */
#include "app/dialogs/UploadWidget.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/dialogs/OptionsAddMoreWidget.h"
#include "app/ui/UploadStatus.h"
#include "ui_UploadWidget.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

UploadWidget::UploadWidget(QWidget* parent, const PageMaker& makePage)
    : QWidget(parent), _ui(new Ui::UploadWidget) {
  _ui->setupUi(this);

  // Read once and used by both switches below, so the page and the check box text always follow
  // the same source.
  const int source = TheConfig->GetMusicFilesSharing();
  switch (source) {
    case SHARING_SELECTED_FOLDERS:
    case SHARING_MY_MUSIC_FOLDER: _page = makePage(PageKind::Folders, this); break;
    case SHARING_NONE: break;
    case SHARING_ITUNES:
    case SHARING_WINDOWS_MEDIA_PLAYER: _page = makePage(PageKind::Player, this); break;
    // An unknown source leaves _page null, so no page is inserted and the Upload button is never
    // connected.
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unknown music sharing type %i.", source);
      QEL_ASSERT(false);
      break;
  }

  // Starts disabled until the page emits enableApply(true); without a page it stays disabled.
  _ui->ui_uploadButton->setEnabled(false);
  if (_page != nullptr) {
    // Index 0 puts the page above the widgets the form already holds.
    _ui->verticalLayout->insertWidget(0, _page);
    connect(_page, &OptionsAddMoreWidget::countChanged, this, &UploadWidget::updateRemainingCount);
    connect(_page, &OptionsAddMoreWidget::enableApply, _ui->ui_uploadButton, &QPushButton::setEnabled);
    connect(_ui->ui_uploadButton, &QPushButton::clicked, this, &UploadWidget::uploadButtonClicked);
  }
  // Fills the label before the page reports any count, using zero pending songs.
  updateRemainingCount(0);

  switch (source) {
    case SHARING_SELECTED_FOLDERS:
    case SHARING_MY_MUSIC_FOLDER:
      _ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to my selected folders"));
      break;
    case SHARING_ITUNES: _ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to iTunes")); break;
    case SHARING_WINDOWS_MEDIA_PLAYER:
      _ui->ui_autoUploadCheckbox->setText(tr("Automatically upload songs added to Windows Media Player"));
      break;
    case SHARING_NONE: _ui->ui_autoUploadCheckbox->setText(QString()); break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unknown music sharing type.");
      QEL_ASSERT(false);
      _ui->ui_autoUploadCheckbox->setText(QString());
      break;
  }
  // The box shows the inverse of manual sync: ticked means automatic upload.
  _ui->ui_autoUploadCheckbox->setChecked(!TheConfig->GetManualSync());
}

UploadWidget::~UploadWidget() = default;

void UploadWidget::updateRemainingCount(int count) {
  // Kept so that uploadStatusUpdated can redraw the label with the same count when only the
  // locker's figures move.
  _count = count;
  _ui->ui_remainingSpaceLabel->setText(UploadStatus::getRemainingSpaceText(count));
}

void UploadWidget::uploadButtonClicked() {
  if (_page != nullptr) _page->apply();
  // Disabled after applying; only a later enableApply(true) from the page turns it back on.
  _ui->ui_uploadButton->setEnabled(false);
}

void UploadWidget::uploadStatusUpdated(const Status& status) {
  if (_page == nullptr) return;
  // The options dialog's status widget holds an upload status; any other
  // would be a wiring fault.
  const UploadStatus* uploadStatus = dynamic_cast<const UploadStatus*>(&status);
  QEL_ASSERT(uploadStatus != nullptr);
  if (uploadStatus == nullptr) return;
  _page->updateFromStatus(*uploadStatus);
  // The locker's counts move while the upload runs.
  updateRemainingCount(_count);
}

bool UploadWidget::confirmClose() {
  // With no page, or nothing pending, closing goes ahead without asking.
  if (_page == nullptr || !_page->hasUnappliedChanges()) return true;
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                  tr("New folders not yet uploaded.  If you close Options now, the new folders you just added will "
                     "not be uploaded."),
                  QMessageBox::NoButton, this);
  QPushButton* upload = box.addButton(tr("Upload"), QMessageBox::AcceptRole);
  box.addButton(tr("Close"), QMessageBox::RejectRole);
  box.exec();
  // Only Upload applies the changes. Choosing Close, or dismissing the box, leaves them unapplied,
  // and the dialog closes in every case.
  if (box.clickedButton() == upload) _page->apply();
  return true;
}

bool UploadWidget::applySettings() {
  // Stored inverted from the box, matching how the constructor loaded it.
  TheConfig->SetManualSync(!_ui->ui_autoUploadCheckbox->isChecked());
  return true;
}

bool UploadWidget::collectChangedSettings(std::set<std::string>& changed) {
  // Compares the box, inverted, with the stored value. Example: the box is ticked (automatic) and
  // the stored manual sync is true; false differs from true, so "ManualSync" is reported.
  if (!_ui->ui_autoUploadCheckbox->isChecked() != TheConfig->GetManualSync()) changed.insert("ManualSync");
  return true;
}
