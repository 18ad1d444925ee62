/*
 * Runs a fixed series of checks on its own thread and reports each outcome through
 * createTroubleshootingEvent as a kind, a translated text for the user and an untranslated text
 * for the report. run calls the checks in order and stops between them once RequestStop has set
 * the flag. The session pointer is read only under `_sessionMutex`, and RequestStop clears it
 * under the same lock. The object deletes itself after run ends, and on application quit it stops
 * and waits for the check in progress. The clock function and build time come in through Timing,
 * so checkDate can be driven with chosen values.
 */
#include "app/dialogs/TroubleshootingTool.h"

#include "Core/AccountManager/AccountSession.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/HttpClients/TestConnectivityClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/ui/AppUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QUrl>
#include <QWidget>

#include <ctime>

namespace {

// Thresholds for checkDate in seconds: 24 hours, 365 days and 730 days.
const int64_t kOneDaySeconds = 86400;
const int64_t kOneYearSeconds = 31536000;
const int64_t kTwoYearsSeconds = 63072000;

int64_t SystemClock() {
  time_t now = time(nullptr);
  // time() gives -1 when the clock cannot be read, and that value is passed on for checkDate to
  // report.
  return now == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

// Only the host of the probe address appears, and only in report texts.
QString ProbeHost() { return QUrl(QString::fromStdString(ServiceAddresses::Get("ConnectivityTestUrl"))).host(); }

}  // namespace

TroubleshootingTool::Timing TroubleshootingTool::DefaultTiming() {
  Timing timing;
  timing.wallClock = &SystemClock;
  // Without a configuration the build time is 0, which checkDate reports as a clock error.
  timing.buildTime = TheConfig != nullptr ? static_cast<int64_t>(TheConfig->GetBuildTime()) : 0;
  timing.failureReportWaitMs = kFailureReportWaitMs;
  return timing;
}

TroubleshootingTool::TroubleshootingTool(AccountSession* session, const Timing& timing)
    : QThread(nullptr), _timing(timing), _stopRequested(false), _communicationProblems(false), _session(session) {
  QEL_ASSERT(_session != NULL);
  // The widget and model pointer types are registered so that signals carrying them can be queued
  // across threads.
  qRegisterMetaType<QWidget*>("QWidget*");
  qRegisterMetaType<QAbstractTableModel*>("QAbstractTableModel*");
  // After run returns the object deletes itself, so it must be created with new and not used once
  // finished.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  // The event loop ends before the main window, the session and the
  // configuration go; so must this thread.
  if (QCoreApplication::instance() != nullptr)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TroubleshootingTool::quitting);
}

TroubleshootingTool::~TroubleshootingTool() {
  // Models are held by QPointer: a destroyed one reads as null, and one with a parent is left to
  // that parent; only parentless ones are deleted here.
  for (const QPointer<QAbstractTableModel>& model : _models) {
    if (model && model->parent() == nullptr) delete model.data();
  }
}

void TroubleshootingTool::RequestStop() {
  // checkLogin reads the session under this same mutex, so once this returns no check can reach
  // the session.
  std::lock_guard<std::mutex> lock(_sessionMutex);
  _stopRequested = true;
  _session = nullptr;
}

void TroubleshootingTool::quitting() {
  RequestStop();
  // The network probe is the one step that cannot be cut short.
  const unsigned long boundMs = (TestConnectivityClient::kTimeoutSeconds + 5) * 1000UL;
  // If the thread outlives the wait, only an error is traced and quitting goes on.
  if (isRunning() && !wait(boundMs))
    QEL_TRACE(QEL_TRACE_ERROR, "The troubleshooter's checks did not end within %lu ms", boundMs);
}

void TroubleshootingTool::run() {
  // The checks run in this order, which is the order their items are emitted.
  void (TroubleshootingTool::*const checks[])() = {
      &TroubleshootingTool::checkDate,
      &TroubleshootingTool::checkInternetConnection,
      &TroubleshootingTool::checkCommunicationProblems,
      &TroubleshootingTool::checkManualSync,
      &TroubleshootingTool::checkFirstScan,
      &TroubleshootingTool::checkTransferFailures,
      &TroubleshootingTool::checkServerPausedUploads,
      &TroubleshootingTool::checkServerPausedDownloads,
      &TroubleshootingTool::checkSharedFolders,
      &TroubleshootingTool::checkLogin,
  };
  // Every request of the engine's HTTP layer writes the flag, the network
  // probe's too; what the service calls left behind is read before it.
  _communicationProblems = TheConfig->GetCommunicationProblems();
  for (auto check : checks) {
    // The flag is read only between checks, so a check already started runs to its end.
    if (_stopRequested) return;
    (this->*check)();
  }
}

void TroubleshootingTool::checkDate() {
  const int64_t build = _timing.buildTime;
  // A missing clock function counts as a failed clock reading.
  const int64_t now = _timing.wallClock ? _timing.wallClock() : -1;
  // Either value unknown ends the check with a failure before any comparison.
  if (build == 0 || now == -1) {
    QEL_TRACE(QEL_TRACE_ERROR, "MAJOR ERROR with either: build Time: %ld or current clock %ld",
              static_cast<long>(build), static_cast<long>(now));
    emit createTroubleshootingEvent(
        FAILURE,
        tr("Computer clock error. This can cause multiple problems and prevent a successful login.",
           "Message appearing in the troubleshooter dialog window"),
        QString("Build time: %1, current: %2 ").arg(build).arg(now));
  } else if (now < build - kOneDaySeconds) {
    // A clock up to a day before the build time still passes. For example, with build 1,000,000, a
    // clock of 920,000 passes, while 900,000 (below 913,600) fails here.
    QEL_TRACE(QEL_TRACE_ERROR, "Build Time: %ld > current clock %ld", static_cast<long>(build), static_cast<long>(now));
    emit createTroubleshootingEvent(
        FAILURE,
        tr("Your computer time is set in the past. This will cause multiple problems, and prevent successful login.",
           "Message appearing in the troubleshooter dialog window"),
        QString("Computer clock (%2) set before build time (%1).").arg(build).arg(now));
  } else if (now > build + kTwoYearsSeconds) {
    // More than two years ahead is tested before the one-year warning, so the wider gap wins.
    QEL_TRACE(QEL_TRACE_ERROR, "Build Time: %ld is more than 2 year old, according to current clock %ld",
              static_cast<long>(build), static_cast<long>(now));
    emit createTroubleshootingEvent(
        FAILURE,
        tr("Your computer clock is either set incorrectly or you are using an outdated version. This can cause "
           "multiple problems, and prevent successful login.",
           "Message appearing in the troubleshooter dialog window"),
        QString("Computer clock (%2) set more than 2 years after build time (%1)").arg(build).arg(now));
  } else if (now > build + kOneYearSeconds) {
    // Only a clock more than one year and at most two years ahead lands here; exactly one year
    // ahead still succeeds.
    QEL_TRACE(QEL_TRACE_WARNING, "Build Time: %ld is between 1 and 2 years old according, to current clock %ld",
              static_cast<long>(build), static_cast<long>(now));
    emit createTroubleshootingEvent(
        WARNING,
        tr("Double check your computer clock and make sure to use the latest version of the software.",
           "Message appearing in the troubleshooter dialog window"),
        QString("Computer clock (%2) is set between 1 and 2 year after build time (%1).").arg(build).arg(now));
  } else {
    // The clock is shown as local time and date, and the same text serves as user and report text.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(now);
    const QString text =
        tr("Computer clock: %1 on %2",
           "Message appearing in the troubleshooter dialog window, 1st parameter is the time, the "
           "2nd is the date (NOTE: it is OK to swap the positional parameters as required by each "
           "translation)")
            .arg(local.time().toString(Qt::ISODate), QLocale().toString(local.date(), QLocale::LongFormat));
    emit createTroubleshootingEvent(SUCCESS, text, text);
  }
}

void TroubleshootingTool::checkInternetConnection() {
  if (AppUtils::IsConnectedToInternet()) {
    emit createTroubleshootingEvent(SUCCESS,
                                    tr("Your internet connection seems to be working properly.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "Can open a socket to " + ProbeHost());
  } else {
    emit createTroubleshootingEvent(FAILURE,
                                    tr("Your internet connection seems to be down or you are connected to a proxy. "
                                       "Please check your internet connectivity.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "Can't open a socket to " + ProbeHost() + "!");
  }
}

void TroubleshootingTool::checkCommunicationProblems() {
  // This reports the flag as read at the start of run, not its current value.
  if (_communicationProblems) {
    emit createTroubleshootingEvent(
        FAILURE,
        tr("There is a problem communicating with the Korvane Quilm servers. If your internet connection is "
           "working, the servers may be temporarily unavailable.",
           "Message appearing in the troubleshooter dialog window."),
        "Communication problems found.");
  } else {
    emit createTroubleshootingEvent(SUCCESS,
                                    tr("Communication with servers seems to be working properly.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "No communication problems.");
  }
}

void TroubleshootingTool::checkManualSync() {
  if (TheConfig->GetManualSync()) {
    emit createTroubleshootingEvent(WARNING,
                                    tr("New files are not uploaded automatically.  If you would like new files to "
                                       "be uploaded, press the Upload Now button in Options.",
                                       "Message appearing in the troubleshooter dialog window."),
                                    "Manual uploads.");
  } else {
    emit createTroubleshootingEvent(
        SUCCESS, tr("New files are uploaded automatically.", "Message appearing in the troubleshooter dialog window"),
        "Automatic upload.");
  }
}

void TroubleshootingTool::checkFirstScan() {
  // With no music shared the check emits nothing, so no item appears.
  if (TheConfig->GetMusicFilesSharing() == SHARING_NONE) return;
  if (TheConfig->GetFirstScanComplete()) {
    emit createTroubleshootingEvent(SUCCESS,
                                    tr("File scan completed.", "Message appearing in the troubleshooter dialog window"),
                                    "FileScan status: FirstScanComplete is true");
  } else {
    emit createTroubleshootingEvent(WARNING,
                                    tr("File scan in progress. Please re-run the Troubleshooting tool later to "
                                       "obtain updated status.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "FileScan status: FirstScanComplete is false");
  }
}

void TroubleshootingTool::checkServerPausedUploads() {
  // Any pause of one second or more warns; otherwise a HIDDEN item carries only the report text.
  if (TheConfig->GetServerUploadPauseSeconds() >= 1) {
    emit createTroubleshootingEvent(WARNING,
                                    tr("The server has temporarily paused uploads.  Your music will automatically "
                                       "continue uploading later.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "Server paused");
  } else {
    emit createTroubleshootingEvent(HIDDEN, QString(), "Server not paused");
  }
}

void TroubleshootingTool::checkServerPausedDownloads() {
  if (TheConfig->GetServerDownloadPauseSeconds() >= 1) {
    emit createTroubleshootingEvent(WARNING,
                                    tr("The server has temporarily paused downloads.  Your music will automatically "
                                       "continue downloading later.",
                                       "Message appearing in the troubleshooter dialog window"),
                                    "Server paused downloads");
  } else {
    emit createTroubleshootingEvent(HIDDEN, QString(), "Server not paused downloads");
  }
}

void TroubleshootingTool::checkSharedFolders() {
  const int source = TheConfig->GetMusicFilesSharing();
  // Only the chosen-folders kind of sharing has folders to check; other kinds emit nothing.
  if (!IsChosenFolders(source)) return;
  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  QStringList missing;
  for (const QelFilePath& folder : folders) {
    const QString path = QString::fromUtf8(folder.GetBytes(), static_cast<int>(folder.GetSizeInBytes()));
    // An empty entry would name the current folder.
    if (path.isEmpty() || !QDir(path).exists()) missing << path;
  }
  if (missing.isEmpty()) {
    emit createTroubleshootingEvent(SUCCESS,
                                    tr("All shared folders available.",
                                       "Message appearing in the troubleshooter when there were no missing folders."),
                                    "All roots found");
    return;
  }
  QString text =
      tr("The below shared folders are unavailable.  They may have been deleted, or are on a network or "
         "removable drive and are not currently connected.",
         "Message appearing in the troubleshooter when a shared folder is missing.  On the next line is a "
         "list of the folders which are missing.");
  // Each missing path goes on its own line, escaped because the item shows the text as rich text;
  // an empty entry adds an empty line.
  for (const QString& path : missing) text += "<br/>" + path.toHtmlEscaped();
  emit createTroubleshootingEvent(WARNING, text, "Missing roots");
}

void TroubleshootingTool::checkLogin() {
  bool loggedIn = false;
  bool inProgress = false;
  {
    std::lock_guard<std::mutex> lock(_sessionMutex);
    // The flag is checked again under the lock, since RequestStop may have run after run last read
    // it.
    if (_stopRequested) return;
    if (_session != nullptr) {
      loggedIn = _session->IsLoggedIn();
      // Progress is asked only when not logged in; a cleared session counts as not logged in.
      inProgress = !loggedIn && _session->IsLoginInProgress();
    }
  }
  if (loggedIn) {
    emit createTroubleshootingEvent(
        SUCCESS, tr("Logged in successfully.", "Troubleshooter message shown when login is complete."), "Logged in");
  } else if (inProgress) {
    emit createTroubleshootingEvent(
        SUCCESS, tr("Login is in process.", "Troubleshooter message shown when login is in process."), "Logging in");
  } else {
    emit createTroubleshootingEvent(
        FAILURE, tr("Not currently logged in.", "Troubleshooter message shown when not logged in"), "Not logged in");
  }
}
