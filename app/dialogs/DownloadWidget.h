#ifndef BRELLOW_APP_DIALOGS_DOWNLOADWIDGET_H
#define BRELLOW_APP_DIALOGS_DOWNLOADWIDGET_H

#include <QString>
#include <QWidget>

#include <memory>

class Status;
namespace Ui {
class DownloadWidget;
}

// The options dialog's download tab: the whole library or the free and
// purchased tracks, each with its song count, the download's status, and a
// location dialog before every download.
class DownloadWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadWidget(QWidget* parent);
  ~DownloadWidget() override;

 signals:
  void startDownload(bool purchasesOnly, bool incremental);
  void openStatusLink(const QString& url);

 private slots:
  void downloadStatusUpdated(const Status& status);
  void downloadAllButtonClicked();
  void downloadPurchasedButtonClicked();
  void downloadAllLocationChosen(int result);
  void downloadPurchasedLocationChosen(int result);
  void downloadPurchasedChangeClicked();
  void learnMoreClicked();

 private:
  void updateAutoDownloadControls();
  void chooseLocationAndDownload(bool autoDownload, bool purchasesOnly);

  std::unique_ptr<Ui::DownloadWidget> _ui;
};

#endif
