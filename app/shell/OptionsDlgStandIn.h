#ifndef BRELLOW_APP_SHELL_OPTIONSDLGSTANDIN_H
#define BRELLOW_APP_SHELL_OPTIONSDLGSTANDIN_H

#include <QDialog>

// Holds the options dialog's place in the main window until the dialog
// exists: the same signals, and of its content the upload status, the music
// player button, running the upload setup again and signing out. It has no
// parent and shows itself.
class OptionsDlgStandIn : public QDialog {
  Q_OBJECT

 public:
  enum TabName { Upload = 100, UploadEducation = 101, Advanced = 102, About = 103, Status = 104, Download = 105 };

  explicit OptionsDlgStandIn(TabName initialTab);

  TabName initialTab() const { return _initialTab; }

 signals:
  void restartUi(bool resetDb);
  void restartPeer(bool resetDb);
  void signOut(bool showLogin);
  void showZephrin();
  void startDownload(bool purchasesOnly, bool incremental);
  void openStatusLink(const QString& url);
  void rerunUploadSetupWizard();

 private:
  TabName _initialTab;
};

#endif
