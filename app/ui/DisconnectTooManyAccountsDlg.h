#ifndef BRELLOW_APP_UI_DISCONNECTTOOMANYACCOUNTSDLG_H
#define BRELLOW_APP_UI_DISCONNECTTOOMANYACCOUNTSDLG_H

#include "app/ui/DisconnectDlg.h"

// The failure page of a computer on which two other accounts signed in
// already; its link opens the help topic about it.
class DisconnectTooManyAccountsDlg : public DisconnectDlg {
  Q_OBJECT

 public:
  DisconnectTooManyAccountsDlg(QWidget* parent, QAbstractButton* retryButton, QAbstractButton* secondaryButton);

 public slots:
  void showHelp();
};

#endif
