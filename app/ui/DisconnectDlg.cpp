/*
 * Sets up the shared failure page from its form. The constructor fills in the title and relabels
 * and rewires the retry button, and addParagraph appends each body paragraph that a subclass adds
 * below the title.
 */
#include "app/ui/DisconnectDlg.h"

#include "ui_DisconnectDlg.h"

#include <QAbstractButton>
#include <QLabel>

// The secondary button is left untouched here; each subclass that uses it relabels, wires and
// shows it itself.
DisconnectDlg::DisconnectDlg(QWidget* parent, const QString& title, QAbstractButton* retryButton, QAbstractButton*)
    : QWidget(parent), _form(new Ui::DisconnectDlg()) {
  _form->setupUi(this);
  _form->ui_titleText->setText(title);
  if (retryButton != nullptr) {
    retryButton->setText(tr("Retry", "Button that starts a new sign-in attempt"));
    // Only the click's connections go: the button box keeps its own
    // bookkeeping of the button.
    disconnect(retryButton, &QAbstractButton::clicked, nullptr, nullptr);
    connect(retryButton, &QAbstractButton::clicked, this, &DisconnectDlg::retryClicked);
  }
}

DisconnectDlg::~DisconnectDlg() {}

QLabel* DisconnectDlg::addParagraph(const QString& text) {
  QLabel* label = new QLabel(text, this);
  label->setWordWrap(true);
  _form->ui_centralLayout->addWidget(label);
  return label;
}
