#ifndef BRELLOW_APP_DIALOGS_DOWNLOADLOCATIONWIDGET_H
#define BRELLOW_APP_DIALOGS_DOWNLOADLOCATIONWIDGET_H

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class DownloadLocationWidget;
}

// The choice of where downloaded tracks go, for one kind of download (the
// whole library or the free and purchased tracks): the iTunes automatic-add
// folder, the Music folder or a folder of the user's choice
// (`DownloadLocation`). Loads and stores the kind's "Download...Location"
// and "Download...LastPath" preferences.
class DownloadLocationWidget : public QWidget {
  Q_OBJECT

 public:
  // `autoDownload` is stored as "DownloadPurchasedAuto" by `save`.
  DownloadLocationWidget(QWidget* parent, bool autoDownload);
  ~DownloadLocationWidget() override;

  // Shows (and later stores) the purchased download's choice.
  void setPurchasesOnly(bool purchasesOnly);
  // Stores the choice for this widget's kind, or for both kinds. False,
  // storing nothing, when the chosen place is not there (the user is told).
  bool save(bool bothKinds);
  void loadRadioButtonsFromConfig();

 protected slots:
  void selectFolderRadioClicked();
  void changeLocationClicked();

 private:
  void loadLastPathFromConfig();
  void updateFolderTexts();
  bool browseForFolder();
  static bool iTunesKnown();

  std::unique_ptr<Ui::DownloadLocationWidget> _ui;
  QString _selectedFolder;
  bool _purchasesOnly = false;
};

#endif
