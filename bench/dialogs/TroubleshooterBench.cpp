// The troubleshooter over a failure report of 100,000 rows, in one run:
// the engine's server processor fills the record from the file database,
// then the user interface's side turns the same record into its results:
// the table models, their views inside the dialog's items (laid out and
// painted once), and the plain-text report. Prints each time, the ratio of
// the interface's side to the fill, and the share of the 15 s the check
// waits for the engine.
#include "Core/AccountManager/AccountSession.h"
#include "Core/PeerMain.h"
#include "Core/ServerProcessor.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/FailureReportTableModel.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "app/records/FailureReportShare.h"
#include "app/records/PeerSignals.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string gRoot;

bool InitEngine() {
  char pattern[] = "/tmp/brellow-bench-troubleshooter-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  gRoot = pattern;
  for (const char* folder : {"/home", "/program", "/database", "/log"}) mkdir((gRoot + folder).c_str(), 0700);
  std::ofstream(gRoot + "/program/config.json") << "{}";
  setenv("HOME", (gRoot + "/home").c_str(), 1);
  setenv("APP_WRAPPER", (gRoot + "/program/brellow").c_str(), 1);
  std::string database = gRoot + "/database";
  std::vector<const char*> argv = {"brellow", "-db", database.c_str(), "-m", "machine-0042"};
  if (!PeerInit(static_cast<int>(argv.size()), argv.data())) return false;
  TheConfig->SetMusicFilesSharing(1);
  TheConfig->SetTraceLevel(3);
  // No probe leaves the machine: a closed port on loopback.
  TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", "http://127.0.0.1:1/", 1000);
  return true;
}

// 100,000 failed files: 5,000 that failed to scan, 70,000 uploads of the
// current batch, 20,000 of earlier ones, 5,000 downloads.
bool FillDatabase() {
  {
    // The file server makes the schema.
    ServerProcessor::Timing quiet;
    quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
    ServerProcessor server(quiet);
    if (!server.Initialize() || !server.Startup()) return false;
    server.Shutdown();
    server.WaitShutdownCompletion();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((gRoot + "/database/ServerDatabase.db").c_str(), &db) != SQLITE_OK) return false;
  const char* sql =
      "begin;"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 90000) "
      "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
      "Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected) "
      "select 1, '/home/user/Music/Artist ' || (i % 500) || '/Album/' || i || ' Track.mp3', "
      "case when i <= 70000 then 10 else 2 end, 'Track', 'music', 0, 4000000, 16, 0, 1, 1, 'Title', 'hash-' || i, "
      "case i % 3 when 0 then 4 when 1 then 10 else 3 end, 1 from n;"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000) "
      "insert into SCANFAILURES (FilePath, ErrorReason) select '/home/user/Music/broken-' || i || '.wav', "
      "case i % 2 when 0 then 2 else 4 end from n;"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000) "
      "insert into FILESALREADYDOWNLOADED (md5hash, description, result) "
      "select '', '/home/user/Music/Downloads/Artist - Track ' || i || '.mp3', 1036 from n;"
      "commit;";
  char* error = nullptr;
  bool filled = sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
  if (!filled) fprintf(stderr, "filling the database failed: %s\n", error);
  sqlite3_free(error);
  sqlite3_close(db);
  TheConfig->SetCurrentBatchRevision(5);
  return filled;
}

// Runs the event loop until `done` or for at most `ms`.
template <class Done>
bool WaitFor(Done done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (!InitEngine() || !FillDatabase()) return 1;
  TheConfig->_traceFolder = QelFilePath((gRoot + "/log").c_str());

  ServerProcessor::Timing quiet;
  quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
  auto* server = new ServerProcessor(quiet);
  if (!server->Initialize() || !server->Startup()) return 1;

  // The check's request, as the checks thread makes it.
  auto* record = new StatusSignals::FailureReportParameters();
  record->reportPath = QelFilePath((gRoot + "/log/FailureReport.txt").c_str());
  TroubleshootingTool::FillLabels(*record);
  Clock::time_point start = Clock::now();
  PeerSignals::failureReportRequested.Emit(StatusSignals::FailureReportShare(record));
  if (!record->done.TimedTake(TroubleshootingTool::kFailureReportWaitMs)) {
    fprintf(stderr, "the engine did not answer within the wait\n");
    return 1;
  }
  const double fillMs = MsSince(start);
  const size_t rows = record->scanFailures.size() + record->lastUploadFailures.size() +
                      record->previousUploadFailures.size() + record->downloadFailures.size();
  server->Shutdown();
  server->WaitShutdownCompletion();
  delete server;

  // A dialog whose own run is over (no engine now, no wait).
  TroubleshootingTool::Timing timing = TroubleshootingTool::DefaultTiming();
  timing.failureReportWaitMs = 0;
  AccountSession session;
  session.Startup();
  TroubleshootingToolDlg dialog(&session, timing);
  dialog.resize(640, 720);
  if (!WaitFor([&] { return dialog.findChild<QPushButton*>("ui_viewFaqButton")->isEnabled(); }, 30000)) return 1;

  // The interface's side over the same record: what the check and the
  // dialog do with each part, then one layout and paint of it all.
  start = Clock::now();
  const struct {
    const QelUtf8String& summary;
    int kind;
  } parts[] = {{record->previousUploadsSummary, FailureReportTableModel::PREVIOUS_UPLOADS},
               {record->lastUploadSummary, FailureReportTableModel::LAST_UPLOAD},
               {record->downloadSummary, FailureReportTableModel::DOWNLOADS}};
  for (const auto& part : parts) {
    if (part.summary.IsEmpty()) continue;
    QAbstractTableModel* model = new FailureReportTableModel(record, part.kind);
    const QString summary = QString::fromUtf8(part.summary.GetBytes());
    QMetaObject::invokeMethod(&dialog, "createTroubleshootingTableEvent", Qt::DirectConnection, Q_ARG(int, 2),
                              Q_ARG(QString, summary.toHtmlEscaped().replace("\n", "<br/>")), Q_ARG(QString, summary),
                              Q_ARG(QAbstractTableModel*, model));
  }
  QCoreApplication::processEvents();
  dialog.grab();
  const double interfaceMs = MsSince(start);
  FailureReportReferences::Release(record);

  start = Clock::now();
  QString report;
  dialog.appendTextReport(report);
  const double reportMs = MsSince(start);

  printf("failure report of %zu rows\n", rows);
  printf("%-58s %10.1f ms\n", "engine: fill of the record (request to done)", fillMs);
  printf("%-58s %10.1f ms\n", "interface: models, views in items, layout and paint", interfaceMs);
  printf("%-58s %10.3f ms\n", "interface: plain-text report", reportMs);
  printf("%-58s %10.2f\n", "interface / fill", (interfaceMs + reportMs) / fillMs);
  printf("%-58s %10.2f %%\n", "fill and interface, share of the 15 s wait",
         (fillMs + interfaceMs + reportMs) / TroubleshootingTool::kFailureReportWaitMs * 100);
  std::error_code error;
  std::filesystem::remove_all(gRoot, error);
  return 0;
}
