/*
 * Counts the chosen music source's files on a background thread while a spinner turns, then moves
 * on by clicking its own Next. Each visit starts a new QuickFileCounterThread wired to
 * countFinished, which stores the count as the unscanned estimate and clicks Next. The page
 * appears only after a 100 ms single-shot timer, and countFinished stops that timer, so a fast
 * count never shows the page. done interrupts the thread and waits for it whenever the wizard is
 * left by anything but acceptance.
 */
#include "app/dialogs/wizard/PageScanning.h"

#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/dialogs/QuickFileCounterThread.h"
#include "app/ui/AppUtils.h"
#include "ui_SetupWizardSpinner.h"

#include <QMovie>
#include <QPushButton>
#include <QTimer>

#include <climits>

PageScanning::PageScanning(SetupWizard* wizard)
    : FormWizardPage(wizard, QString(), HasBack | HasNext),
      _spinner(nullptr),
      _showTimer(new QTimer(this)),
      _counter(nullptr) {
  _spinner = new QMovie(QStringLiteral(":/img/Spinner.gif"), QByteArray(), this);
  form()->ui_spinner->setMovie(_spinner);
  _spinner->start();
  _showTimer->setSingleShot(true);
  connect(_showTimer, &QTimer::timeout, this, [this] { BasicWizardPage::showPage(); });
}

void PageScanning::initializePage(DirectionType) {
  // Both buttons are hidden because the page leaves only through countFinished, which clicks the
  // hidden Next.
  nextButton()->hide();
  if (backButton() != nullptr) backButton()->hide();
  switch (TheConfig->GetMusicFilesSharing()) {
    case SHARING_WINDOWS_MEDIA_PLAYER:
      form()->ui_label->setText(tr("Scanning Windows Media Player...", "Counting page of the setup wizard"));
      break;
    case SHARING_MY_MUSIC_FOLDER:
      form()->ui_label->setText(tr("Scanning the Music folder...", "Counting page of the setup wizard"));
      break;
    case SHARING_ITUNES: form()->ui_label->setText(tr("Scanning iTunes...", "Counting page of the setup wizard")); break;
    default:
      form()->ui_label->setText(tr("Scanning your selected folders...", "Counting page of the setup wizard"));
      break;
  }
  form()->ui_explanation->clear();

  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  // A new counter is made on every visit, and _counter now names only this one. countFinished's
  // sender check depends on that, so a count from an earlier visit cannot move this visit on.
  _counter = new QuickFileCounterThread(this, TheConfig->GetMusicFilesSharing(), folders);
  connect(_counter, &QuickFileCounterThread::FinalCount, this, &PageScanning::countFinished);
  _counter->start(QThread::InheritPriority);
}

void PageScanning::countFinished(unsigned int count) {
  // Only the count of the visit in progress moves the page on.
  if (sender() != _counter) return;
  // The unsigned count is clamped to the int range: for example, 3000000000 is stored as
  // 2147483647.
  TheConfig->SetMusicFileUnscannedEstimate(count > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(count));
  // Stopping the pending show means a count that arrives within 100 ms leaves the page unseen.
  _showTimer->stop();
  nextButton()->click();
}

void PageScanning::showPage() { _showTimer->start(100); }

void PageScanning::done(int result) {
  _showTimer->stop();
  // An accepted close comes from countFinished clicking Next, so only other closes cut the count
  // short. The signal is disconnected first, so that a count emitted during the wait cannot click
  // Next on a page that is closing.
  if (_counter != nullptr && result != QDialog::Accepted) {
    disconnect(_counter, nullptr, this, nullptr);
    _counter->requestInterruption();
    _counter->wait();
  }
  WizardPage::done(result);
}

SetupWizard::PageId PageScanning::previousPage() { return SetupWizard::PageMusicSharing; }

SetupWizard::PageId PageScanning::nextPage() { return SetupWizard::PageScanResults; }
