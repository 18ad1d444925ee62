#ifndef BRELLOW_APP_DIALOGS_TROUBLESHOOTINGTOOLDLG_H
#define BRELLOW_APP_DIALOGS_TROUBLESHOOTINGTOOLDLG_H

#include "app/dialogs/TroubleshootingTool.h"

#include <QDialog>

#include <memory>

class AccountSession;
class QAbstractTableModel;
class QColor;
class QVBoxLayout;

namespace Ui {
class TroubleshootingToolDlg;
}

// The troubleshooter's window: starts one run of the checks and shows each
// result as it arrives, newest on top, coloured by kind, with counters of
// successes, warnings and failures and boxes that hide the first two. Not
// modal; closing it only hides it. Deleting it stops its run early (the
// checks thread then ends by itself).
class TroubleshootingToolDlg : public QDialog {
  Q_OBJECT

 public:
  // `session` is what the sign-in check asks; it must outlive the dialog.
  explicit TroubleshootingToolDlg(AccountSession* session,
                                  const TroubleshootingTool::Timing& timing = TroubleshootingTool::DefaultTiming());
  ~TroubleshootingToolDlg() override;

  // The plain-text report of the run so far, hidden results included,
  // appended to `text`. The finished run is also logged in this form.
  virtual void appendTextReport(QString& text);

  // The frame colour of a kind; null for kinds without one.
  static const QColor* ColourOf(int type);

 public slots:
  void onLinkClicked(const QString& url);

 protected slots:
  void createTroubleshootingEvent(int type, const QString& userText, const QString& reportText, QWidget* widget);
  void createTroubleshootingEvent(int type, const QString& userText, const QString& reportText);
  void createTroubleshootingTableEvent(int type, const QString& userText, const QString& reportText,
                                       QAbstractTableModel* model);
  void receivedAllEvents();
  void onViewFaqClicked();
  void hideEvents();

 private:
  void restoreCursor();

  std::unique_ptr<Ui::TroubleshootingToolDlg> _ui;
  QVBoxLayout* _results;
  int _successCount;
  int _warningCount;
  int _failureCount;
  // Not owned: it deletes itself once it has finished.
  QPointer<TroubleshootingTool> _tool;
  bool _cursorSet;
};

#endif
