#ifndef BRELLOW_APP_DIALOGS_ABOUTDLG_H
#define BRELLOW_APP_DIALOGS_ABOUTDLG_H

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class AboutDlg;
}

// The About tab of the options dialog: the version, the legal notice with
// its links, and the one trigger of a crash report, Ctrl+Alt+C, live only
// while the page is shown in the active window.
class AboutDlg : public QWidget {
  Q_OBJECT

 public:
  // Writes a dump of the program and hands it to the upload program; it
  // returns only when no report went out normally, with whether the dump
  // was sent. The shell provides it once at start-up (the dialogs sit
  // below the shell); without it a request reports failure.
  using CrashReportRequest = std::function<bool()>;
  static void setCrashReportRequest(const CrashReportRequest& request);

  explicit AboutDlg(QWidget* parent);
  ~AboutDlg() override;

 private slots:
  void handleLinkActivation(const QString& link);
  void dumpTheAppCore();

 private:
  std::unique_ptr<Ui::AboutDlg> _ui;
};

#endif
