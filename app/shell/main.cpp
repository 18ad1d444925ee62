// Before Qt's headers, whose "emit" macro would rewrite a member of its own.
#include <log4cxx/helpers/loglog.h>

#include <QTranslator>

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/HttpClients/ProxyResolver.h"
#include "Core/PeerMain.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"
#include "app/config/CommandLineAnswers.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/AboutDlg.h"
#include "app/shell/AppObject.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PeerInterface.h"
#include "app/shell/QtProxyResolver.h"
#include "app/shell/Startup.h"
#include "app/shell/TerminationWatcher.h"
#include "app/shell/WyreformLogForwarder.h"
#include "app/shell/exception_handler_linux.h"
#include "app/ui/AppUtils.h"

namespace {

const int kMessageTimeoutMs = 5000;
const int kBridgeQuitMs = 30000;
const int kRefusedStatus = 1;

}  // namespace

// The tray application: one process in the background of the desktop
// session, the engine's threads behind a Qt user interface.
int main(int argc, char** argv) {
  // Answered in the foreground and before anything could log or need a
  // display.
  AnswerVersionOrUsage(argc, argv);
  // Standard error is for the reason of a refused start alone: the logging
  // library's notes on a log still being set up go nowhere.
  log4cxx::helpers::LogLog::setQuietMode(true);
  // The one folder of the lock, the preferences, the log and the default
  // database: looked up once, so that nothing changed on the disk later
  // moves one of them elsewhere. Before the start goes into the
  // background, so that the command a user or a desktop ran fails with the
  // reason rather than succeeding while a child is refused.
  std::string problem;
  const std::string userFolder = ConfigManager::HomeUserFolder(&problem);
  if (userFolder.empty()) {
    Startup::RefuseStart(argc, argv, userFolder, "no configuration folder that only this user controls: " + problem,
                         STDERR_FILENO);
    return kRefusedStatus;
  }
  ConfigManager::KeepUserFolder(userFolder);
  if (!Startup::PrepareProcess(argc, argv)) return 0;
  // A start the single-instance check refuses still says why to whoever
  // started it.
  int refusalOutput = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Libraries that write to standard error write nowhere; the log is the
  // program's record.
  if (freopen("/dev/null", "w", stderr) == nullptr) fclose(stderr);
  srandom(_Port_GetTickCount());
  InstallWyreformLogForwarder();
  // The engine sets the TLS library up itself, in PeerInit.
  curl_global_init(CURL_GLOBAL_WIN32);
  Q_INIT_RESOURCE(resources);

  AppObject application("KorvaneBrellowUI", argc, argv);
  if (application.isRunning()) {
    // The running instance holds the lock for its whole life: even when it
    // is too busy to answer, a second one must not run beside it.
    Startup::OpenLogOnly(argc, argv, userFolder);
    bool answered = application.sendMessage("Do I exist?", kMessageTimeoutMs);
    QEL_TRACE(QEL_TRACE_INFO, "Other application is RUNNING");
    if (!answered) QEL_TRACE(QEL_TRACE_WARNING, "It did not answer within %d ms", kMessageTimeoutMs);
    return 0;
  }
  if (!application.holdsLock()) {
    // Nothing would keep a later start off this one's databases.
    Startup::RefuseStart(argc, argv, userFolder,
                         "the single-instance check cannot be made: " + application.channelProblem().toStdString(),
                         refusalOutput);
    return kRefusedStatus;
  }
  // Held open, it would keep a reader of the starter's standard error
  // waiting for its end as long as the program runs.
  if (refusalOutput >= 0) close(refusalOutput);
  QtProxyResolver proxyResolver;
  ProxyResolver::Install(&proxyResolver);
  // The program lives in the tray.
  application.setQuitOnLastWindowClosed(false);
  // A configuration that could not open its database is logged; the
  // program runs on with the defaults.
  PeerInit(argc, const_cast<const char**>(argv));
  // The lock keeps later starts off; they only cannot reach this one.
  if (!application.channelProblem().isEmpty())
    QEL_TRACE(QEL_TRACE_ERROR, "Later starts cannot reach this one: %s", qPrintable(application.channelProblem()));
  Startup::CheckCurlVersion(curl_version(), LIBCURL_VERSION);
  QTranslator translator;
  if (AppUtils::SetApplicationLocale(translator)) application.installTranslator(&translator);
  Startup::StoreMachineIdentity();
  Startup::StoreMyMusicFolder();
  // The About page's Ctrl+Alt+C; the dialogs cannot reach the shell.
  AboutDlg::setCrashReportRequest(RequestCrashReport);

  int result;
  {
    MainWindow window(&application);
    // A stop from outside (SIGTERM, SIGINT) quits as the tray menu's Quit
    // does, so that the clean-up after the loop still runs.
    TerminationWatcher watcher;
    QObject::connect(&watcher, &TerminationWatcher::terminationRequested, &application, &AppObject::shutdownApp);
    QEL_TRACE(QEL_TRACE_INFO, "Event loop started");
    result = application.exec();
    QEL_TRACE(QEL_TRACE_INFO, "Event loop ended with %d", result);
  }
  // The window may quit before the engine reported its stop. The bridge
  // finishes the request in hand first; one that never ends must not keep
  // the process, nor have the configuration deleted under it.
  if (!PeerInterface::QuitThread(kBridgeQuitMs)) {
    QEL_TRACE(QEL_TRACE_ERROR, "The engine is still stopping %d ms after the event loop: leaving without clean-up",
              kBridgeQuitMs);
    _exit(result);
  }
  // The window is gone with its account session's thread, the bridge has
  // ended: every engine thread ends here, and only then may the
  // configuration and the resolver they ask go away.
  PeerTerm();
  ProxyResolver::Install(nullptr);
  return result;
}
