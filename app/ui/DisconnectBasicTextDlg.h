#ifndef BRELLOW_APP_UI_DISCONNECTBASICTEXTDLG_H
#define BRELLOW_APP_UI_DISCONNECTBASICTEXTDLG_H

#include "app/ui/DisconnectDlg.h"

// A failure page of one paragraph; a link in it opens in the desktop's
// browser.
class DisconnectBasicTextDlg : public DisconnectDlg {
  Q_OBJECT

 public:
  DisconnectBasicTextDlg(QWidget* parent, const QString& title, QAbstractButton* retryButton,
                         QAbstractButton* secondaryButton, const QString& text);
};

#endif
