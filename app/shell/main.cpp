// Before Qt's headers, whose "emit" macro would rewrite a member of its own.
#include <log4cxx/helpers/loglog.h>

#include <QApplication>
#include <QTranslator>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "Core/HttpClients/ProxyResolver.h"
#include "Core/PeerMain.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"
#include "app/config/CommandLineAnswers.h"
#include "app/shell/QtProxyResolver.h"
#include "app/shell/StandInWindow.h"
#include "app/shell/Startup.h"
#include "app/shell/WyreformLogForwarder.h"
#include "app/ui/AppUtils.h"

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

  QApplication application(argc, argv);
  QtProxyResolver proxyResolver;
  ProxyResolver::Install(&proxyResolver);
  // The program lives in the tray.
  application.setQuitOnLastWindowClosed(false);
  // A configuration that could not open its database is logged; the
  // program runs on with the defaults.
  PeerInit(argc, const_cast<const char**>(argv));
  Startup::CheckCurlVersion(curl_version(), LIBCURL_VERSION);
  QTranslator translator;
  if (AppUtils::SetApplicationLocale(translator)) application.installTranslator(&translator);
  Startup::StoreMachineIdentity();
  Startup::SetTlsDefaults();
  Startup::StoreMyMusicFolder();

  int result;
  {
    StandInWindow window;
    QEL_TRACE(QEL_TRACE_INFO, "Event loop started");
    result = application.exec();
  }
  QEL_TRACE(QEL_TRACE_INFO, "Event loop ended with %d", result);
  // Every engine thread ends here, and only then may the resolver they ask
  // go away.
  PeerTerm();
  ProxyResolver::Install(nullptr);
  return result;
}
