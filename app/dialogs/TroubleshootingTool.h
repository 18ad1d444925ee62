#ifndef BRELLOW_APP_DIALOGS_TROUBLESHOOTINGTOOL_H
#define BRELLOW_APP_DIALOGS_TROUBLESHOOTINGTOOL_H

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class AccountSession;

namespace StatusSignals {
class FailureReportParameters;
}

// The troubleshooter's checks: one pass over the clock, the network, the
// service, the upload settings, the transfer failures, the server's pauses,
// the music folders and the sign-in, each result sent to the dialog as a
// queued signal as soon as it is known. A new object per run; it deletes
// itself once it has finished.
//
// The thread may outlive its dialog. The dialog's destructor calls
// RequestStop, after which the thread never touches the account session
// again and skips its remaining checks; when the application quits, the
// thread is stopped and joined (for at most the network probe's time-out)
// before the main window, the session and the configuration go.
class TroubleshootingTool : public QThread {
  Q_OBJECT

 public:
  enum TroubleshootingType { SUCCESS = 0, WARNING = 1, FAILURE = 2, INFO = 3, HIDDEN = 4 };

  // What the checks read of time, and how long they wait for the engine.
  struct Timing {
    // Seconds since the epoch; -1 when the clock cannot be read.
    std::function<int64_t()> wallClock;
    // Seconds since the epoch; 0 when unknown.
    int64_t buildTime;
    int failureReportWaitMs;
  };
  // The system clock, the program's build time and a wait of 15 seconds.
  // Reads the build time, so call it on the user interface's thread.
  static Timing DefaultTiming();

  static constexpr int kFailureReportWaitMs = 15000;

  // `session` is asked about the sign-in; null is logged and the check
  // then reports no sign-in.
  explicit TroubleshootingTool(AccountSession* session, const Timing& timing = DefaultTiming());
  ~TroubleshootingTool() override;

  // Ends the run early: once this returns the thread no longer touches the
  // account session; checks not yet begun are skipped, and a wait for the
  // engine's report ends within a fraction of a second. GUI thread.
  void RequestStop();

  // The translated labels of every transfer status and scan-failure
  // reason the report shows.
  static void FillLabels(StatusSignals::FailureReportParameters& record);

 signals:
  void createTroubleshootingEvent(int type, const QString& userText, const QString& reportText,
                                  QWidget* widget = nullptr);
  void createTroubleshootingTableEvent(int type, const QString& userText, const QString& reportText,
                                       QAbstractTableModel* model);

 protected:
  void run() override;

 private:
  void checkDate();
  void checkInternetConnection();
  void checkCommunicationProblems();
  void checkManualSync();
  void checkFirstScan();
  void checkTransferFailures();
  void checkServerPausedUploads();
  void checkServerPausedDownloads();
  void checkSharedFolders();
  void checkLogin();

  // The failure report's results, once the engine has filled `record`.
  void reportTransferFailures(StatusSignals::FailureReportParameters& record);
  bool waitForReport(StatusSignals::FailureReportParameters& record);
  void quitting();

  Timing _timing;
  std::atomic<bool> _stopRequested;
  // "CommunicationProblems" as the run found it.
  bool _communicationProblems;
  // Guards _session against RequestStop.
  std::mutex _sessionMutex;
  AccountSession* _session;
  // The table models sent out; the ones no dialog adopted go with this
  // object. Written by the checks thread only while it runs.
  QList<QPointer<QAbstractTableModel> > _models;
};

#endif
