/*
 * Builds a failure page whose whole body is one paragraph of the given text, with only the base
 * class's handling of the retry button.
 */
#include "app/ui/DisconnectBasicTextDlg.h"

#include <QLabel>

DisconnectBasicTextDlg::DisconnectBasicTextDlg(QWidget* parent, const QString& title, QAbstractButton* retryButton,
                                               QAbstractButton* secondaryButton, const QString& text)
    : DisconnectDlg(parent, title, retryButton, secondaryButton) {
  addParagraph(text)->setOpenExternalLinks(true);
}
