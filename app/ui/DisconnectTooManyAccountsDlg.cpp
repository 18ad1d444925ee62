/*
 * Builds the failure page for a computer on which two accounts have already signed in. It offers
 * help through a link inside the text and never touches the secondary button.
 */
#include "app/ui/DisconnectTooManyAccountsDlg.h"

#include "app/ui/AppUtils.h"

#include <QLabel>

DisconnectTooManyAccountsDlg::DisconnectTooManyAccountsDlg(QWidget* parent, QAbstractButton* retryButton,
                                                           QAbstractButton* secondaryButton)
    : DisconnectDlg(parent, tr("Only two accounts can be used per computer", "Title of a sign-in failure page"),
                    retryButton, secondaryButton) {
  addParagraph(tr("Two accounts were previously used to sign in to Brellow on this computer.  Only two Korvane "
                  "accounts can be used per computer with Brellow.",
                  "Sign-in failure page of a computer with too many accounts"));
  QLabel* help = addParagraph(tr("Visit our <a href=\"#help\">help page</a> for more information.",
                                 "Sign-in failure page of a computer with too many accounts"));
  // The href is only a marker. addParagraph does not make the label open links itself, so a click
  // arrives here as a signal and opens the help topic.
  connect(help, &QLabel::linkActivated, this, &DisconnectTooManyAccountsDlg::showHelp);
}

void DisconnectTooManyAccountsDlg::showHelp() { AppUtils::OpenHelpTopic(2); }
