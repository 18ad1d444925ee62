#ifndef BRELLOW_APP_UI_STATUSWIDGET_H
#define BRELLOW_APP_UI_STATUSWIDGET_H

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class Status;
namespace Ui {
class StatusWidget;
}

// Shows a status: two rich-text labels around a progress bar, refreshed by
// polling the status it owns. Links in the labels are commands for the
// owner ("troubleshoot", "pause", "canceldownload"), never opened here.
class StatusWidget : public QWidget {
  Q_OBJECT

 public:
  explicit StatusWidget(QWidget* parent);
  ~StatusWidget() override;

  // Takes ownership; a different status replaces (and destroys) the one
  // held. Polls at once, which starts the polling: call it once.
  void setStatus(Status* status);
  Status* getStatus() const { return _status.get(); }

 public slots:
  // One poll; it arms the next one after the status's interval.
  void updateStatus();

 signals:
  void openStatusLink(const QString& url);
  // At the end of every poll, with the status just recomputed.
  void statusUpdated(const Status& status);

 private:
  std::unique_ptr<Ui::StatusWidget> _ui;
  std::unique_ptr<Status> _status;
};

#endif
