#ifndef BRELLOW_APP_DIALOGS_TROUBLESHOOTINGITEMWIDGET_H
#define BRELLOW_APP_DIALOGS_TROUBLESHOOTINGITEMWIDGET_H

#include "app/dialogs/TroubleshootingTool.h"

#include <QWidget>

#include <memory>

class TroubleshootingToolDlg;

namespace Ui {
class TroubleshootingItemWidget;
}

// One result of the troubleshooter: its text (rich text, links go to the
// dialog) in a frame of its kind's colour, with an optional widget below
// it. The kind's title is the window title and the report text the status
// tip, where the dialog reads them back.
class TroubleshootingItemWidget : public QWidget {
  Q_OBJECT

 public:
  TroubleshootingItemWidget(TroubleshootingToolDlg* parent, TroubleshootingTool::TroubleshootingType type,
                            const QString& userText, const QString& reportText, QWidget* widget);
  ~TroubleshootingItemWidget() override;

  // The title of a kind, as the item keeps it.
  static QString TitleOf(int type);

 private:
  std::unique_ptr<Ui::TroubleshootingItemWidget> _ui;
};

#endif
