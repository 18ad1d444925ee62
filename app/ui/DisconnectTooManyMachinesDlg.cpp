/*
 * Builds the failure page for an account that has reached its device limit; its secondary button
 * opens the device settings of the web music player.
 */
#include "app/ui/DisconnectTooManyMachinesDlg.h"

#include "app/ui/AppUtils.h"

#include <QAbstractButton>

DisconnectTooManyMachinesDlg::DisconnectTooManyMachinesDlg(QWidget* parent, QAbstractButton* retryButton,
                                                           QAbstractButton* secondaryButton)
    : DisconnectDlg(parent, tr("Unable to authorize this computer", "Title of a sign-in failure page"), retryButton,
                    secondaryButton) {
  addParagraph(tr("Korvane Quilm allows you to authorize ten devices for use with your music library and you've "
                  "reached this limit.  To authorize this computer, please deauthorize one of your other devices.",
                  "Sign-in failure page of an account with too many devices"));
  if (secondaryButton != nullptr) {
    // Clears every click handler connected to the shared button before this one, so that a click
    // runs only this page's handler.
    disconnect(secondaryButton, &QAbstractButton::clicked, nullptr, nullptr);
    secondaryButton->setText(tr("Go to manage my devices", "Button that opens the device settings on the web"));
    connect(secondaryButton, &QAbstractButton::clicked, this,
            &DisconnectTooManyMachinesDlg::manageDevicesButtonClicked);
    secondaryButton->show();
  }
}

// Both flags are true here, whereas the not-on-service page passes false as the second one.
void DisconnectTooManyMachinesDlg::manageDevicesButtonClicked() { AppUtils::OpenMusicWebapp(true, true); }
