/*
 * Welcome page that starts the wizard: it has no previous page, and Next leads to the login page.
 * The constructor only restyles the legal paragraph so that it stands back from the rest.
 */
#include "app/dialogs/wizard/PageIntro.h"

#include "ui_SetupWizardIntro.h"

PageIntro::PageIntro(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Welcome to Korvane Quilm Brellow", "Title of the setup wizard's welcome page"),
                     HasNext) {
  QLabel* legal = form()->ui_legalParagraph;
  QPalette palette = legal->palette();
  // The same mid gray when the window is active or inactive, and a darker gray when disabled.
  palette.setColor(QPalette::Active, QPalette::WindowText, QColor(96, 96, 96));
  palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(96, 96, 96));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(69, 69, 69));
  legal->setPalette(palette);
  QFont font = legal->font();
  // Scales the current size to 85%; for example, 10 points becomes 8.5.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  legal->setFont(font);
}

SetupWizard::PageId PageIntro::previousPage() { return SetupWizard::PageNone; }

SetupWizard::PageId PageIntro::nextPage() { return SetupWizard::PageLogin; }
