/*
 * Builds the failure page for an account that is not yet on the music service. Two paragraphs ask
 * the user to sign in on the web first, and the secondary button, when there is one, opens the web
 * music player.
 */
#include "app/ui/DisconnectNotOnServiceDlg.h"

#include "app/ui/AppUtils.h"

#include <QAbstractButton>

DisconnectNotOnServiceDlg::DisconnectNotOnServiceDlg(QWidget* parent, QAbstractButton* retryButton,
                                                     QAbstractButton* secondaryButton)
    : DisconnectDlg(parent, tr("Please visit the Korvane Quilm music player", "Title of a sign-in failure page"),
                    retryButton, secondaryButton) {
  addParagraph(tr("Please sign in to the Korvane Quilm music player on the web before using Brellow.",
                  "Sign-in failure page of an account without the music service"));
  addParagraph(tr("If you've already signed in on the web, please be sure to sign in to Brellow with the same "
                  "Korvane Account.",
                  "Sign-in failure page of an account without the music service"));
  // Without a secondary button the page offers only the retry action.
  if (secondaryButton != nullptr) {
    secondaryButton->setText(tr("Go to music player", "Button that opens the music player on the web"));
    disconnect(secondaryButton, nullptr, this, nullptr);
    connect(secondaryButton, &QAbstractButton::clicked, this, &DisconnectNotOnServiceDlg::showZephrin);
    secondaryButton->show();
  }
}

// Clicking the secondary button lands here, and AppUtils does the opening of the web page.
void DisconnectNotOnServiceDlg::showZephrin() { AppUtils::OpenMusicWebapp(true, false); }
