#ifndef BRELLOW_APP_UI_DISCONNECTTOOMANYMACHINESDLG_H
#define BRELLOW_APP_UI_DISCONNECTTOOMANYMACHINESDLG_H

#include "app/ui/DisconnectDlg.h"

// The failure page of an account that has authorised as many devices as
// it may; its second button opens the music player's device settings.
class DisconnectTooManyMachinesDlg : public DisconnectDlg {
  Q_OBJECT

 public:
  DisconnectTooManyMachinesDlg(QWidget* parent, QAbstractButton* retryButton, QAbstractButton* secondaryButton);

 private slots:
  void manageDevicesButtonClicked();
};

#endif
