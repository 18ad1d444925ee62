// Before Qt's headers, whose "emit" macro would rewrite a member of its own.
#include <log4cxx/helpers/loglog.h>

#include <QTranslator>

#include <curl/curl.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "Core/HttpClients/ProxyResolver.h"
#include "Core/PeerMain.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"
#include "app/config/CommandLineAnswers.h"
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
  if (!Startup::PrepareProcess(argc, argv)) return 0;
  // Libraries that write to standard error write nowhere; the log is the
  // program's record.
  if (freopen("/dev/null", "w", stderr) == nullptr) fclose(stderr);
  srandom(_Port_GetTickCount());
  log4cxx::helpers::LogLog::setQuietMode(true);
  InstallWyreformLogForwarder();
  // The engine sets the TLS library up itself, in PeerInit.
  curl_global_init(CURL_GLOBAL_WIN32);
  Q_INIT_RESOURCE(resources);

  AppObject application("KorvaneBrellowUI", argc, argv);
  if (application.isRunning()) {
    // The running instance holds the lock for its whole life: even when it
    // is too busy to answer, a second one must not run beside it.
    Startup::OpenLogOnly(argc, argv);
    bool answered = application.sendMessage("Do I exist?", kMessageTimeoutMs);
    QEL_TRACE(QEL_TRACE_INFO, "Other application is RUNNING");
    if (!answered) QEL_TRACE(QEL_TRACE_WARNING, "It did not answer within %d ms", kMessageTimeoutMs);
    return 0;
  }
  if (!application.holdsLock()) {
    // Nothing would keep a later start off this one's databases.
    Startup::OpenLogOnly(argc, argv);
    QEL_TRACE(QEL_TRACE_ERROR, "Not starting: the single-instance check cannot be made: %s",
              qPrintable(application.channelProblem()));
    return kRefusedStatus;
  }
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
