// The options dialog as the program shows it, for the About page's
// Ctrl+Alt+C under a real X server: about_shortcut TAB opens the dialog on
// TAB (an OptionsDlg::TabName) with the shell's crash report behind the
// shortcut. It prints "box: <text>" and ends with 0 when a message box
// appears; a report that went out ends the program with the uploader's
// status instead. The engine is initialised from the environment, as at
// start-up (APP_WRAPPER, HOME).

#include "Core/PeerMain.h"
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/shell/exception_handler_linux.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: about_shortcut TAB\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName("Brellow");
  const char* engineArguments[] = {argv[0]};
  PeerInit(1, engineArguments);
  AboutDlg::setCrashReportRequest(RequestCrashReport);

  OptionsDlg dialog(static_cast<OptionsDlg::TabName>(std::atoi(argv[1])));
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    std::printf("box: %s\n", qPrintable(box->text()));
    std::fflush(stdout);
    std::exit(0);
  });
  watch.start(100);
  std::printf("shown\n");
  std::fflush(stdout);
  return application.exec();
}
