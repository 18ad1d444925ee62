#ifndef BRELLOW_APP_DIALOGS_OPTIONSDLG_H
#define BRELLOW_APP_DIALOGS_OPTIONSDLG_H

#include <QDialog>
#include <QString>

#include <memory>

class DownloadWidget;
class QAbstractButton;
class QTabWidget;
class UploadEducationWidget;
class UploadWidget;
namespace Ui {
class OptionsDlg;
}

// The signed-in user's settings and upload status: the upload tab (or,
// without a music source, the upload education page), the download tab,
// the advanced tab and the About page, beside the upload status. Settings
// go straight into the configuration; everything else is reported to the
// main window through the signals. Modeless; it shows itself.
class OptionsDlg : public QDialog {
  Q_OBJECT

 public:
  // The tabs by fixed value; the main window passes them as integers.
  enum TabName {
    TabUpload = 100,
    TabUploadEducation = 101,
    TabAdvanced = 102,
    TabAbout = 103,
    TabStatus = 104,
    TabDownload = 105,
  };

  explicit OptionsDlg(TabName initialTab);
  ~OptionsDlg() override;

  // Stores every tab's settings; true when done.
  bool applyChanges();
  bool collectTabChanges(TabName tab, int& restartFlags);

 signals:
  // Never emitted: no setting here needs the user interface restarted.
  void restartUi(bool resetDb);
  void restartPeer(bool resetDb);
  void signOut(bool showLogin);
  void showZephrin();
  void startDownload(bool purchasesOnly, bool incremental);
  void openStatusLink(const QString& url);
  void rerunUploadSetupWizard();

 private slots:
  void buttonClicked(QAbstractButton* button);
  void signOutButtonClicked();
  void changeSourceLinkClicked();

 private:
  std::unique_ptr<Ui::OptionsDlg> _ui;
  // Children of the dialog; a removed page stays alive.
  UploadWidget* _uploadTab;
  UploadEducationWidget* _uploadEducationTab;
  DownloadWidget* _downloadTab;
};

// The tab name of the page at `index`, or -1.
OptionsDlg::TabName findTabName(const QTabWidget* tabs, int index);
// Removes the page of `tab`; false when there is none.
bool deleteTabName(QTabWidget* tabs, OptionsDlg::TabName tab);

#endif
