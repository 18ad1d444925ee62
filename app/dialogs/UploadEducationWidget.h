#ifndef BRELLOW_APP_DIALOGS_UPLOADEDUCATIONWIDGET_H
#define BRELLOW_APP_DIALOGS_UPLOADEDUCATIONWIDGET_H

#include <QWidget>

#include <memory>

namespace Ui {
class UploadEducationWidget;
}

// The upload page of a user who chose no music source: what uploading
// offers, and a button that starts its set-up. The text is taken once, when
// the page is built.
class UploadEducationWidget : public QWidget {
  Q_OBJECT

 public:
  explicit UploadEducationWidget(QWidget* parent);
  ~UploadEducationWidget() override;

 signals:
  void startUploadClicked();

 private:
  std::unique_ptr<Ui::UploadEducationWidget> _ui;
};

#endif
