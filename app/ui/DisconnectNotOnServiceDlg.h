#ifndef BRELLOW_APP_UI_DISCONNECTNOTONSERVICEDLG_H
#define BRELLOW_APP_UI_DISCONNECTNOTONSERVICEDLG_H

#include "app/ui/DisconnectDlg.h"

// The failure page of an account that has not signed up for the music
// player yet; its second button opens the music player on the web.
class DisconnectNotOnServiceDlg : public DisconnectDlg {
  Q_OBJECT

 public:
  DisconnectNotOnServiceDlg(QWidget* parent, QAbstractButton* retryButton, QAbstractButton* secondaryButton);

 public slots:
  void showZephrin();
};

#endif
