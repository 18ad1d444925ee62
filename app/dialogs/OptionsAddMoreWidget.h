#ifndef BRELLOW_APP_DIALOGS_OPTIONSADDMOREWIDGET_H
#define BRELLOW_APP_DIALOGS_OPTIONSADDMOREWIDGET_H

#include <QWidget>

class UploadStatus;

// A page of the upload tab that adds more music to the upload: the
// folders page or the player page, by music source. The tab shows it above
// its own controls, feeds it the upload status at every poll and applies
// it when the user presses its Upload button.
class OptionsAddMoreWidget : public QWidget {
  Q_OBJECT

 public:
  explicit OptionsAddMoreWidget(QWidget* parent);

  // Carries out the page's choice.
  virtual void apply() = 0;
  // Whether the page holds a choice that closing the dialog would lose.
  virtual bool hasUnappliedChanges();

 public slots:
  // Read during the call only.
  virtual void updateFromStatus(const UploadStatus& status) = 0;

 signals:
  // The songs the page's current choice would add.
  void countChanged(int count);
  void enableApply(bool enabled);
};

#endif
