/*
 * Runs a wizard page as its own modal top-level dialog. Back and Next set complementary flags and
 * accept, which ends the modal loop so the wizard can tell which way the page was left. Closing
 * asks for confirmation first. The default virtuals do nothing, and their validation always
 * passes.
 */
#include "app/dialogs/wizard/BasicWizardPage.h"

#include "app/ui/AppUtils.h"

#include <QGuiApplication>
#include <QMessageBox>

BasicWizardPage::BasicWizardPage() : QDialog(nullptr), _backFlag(false), _nextFlag(false) {
  // CustomizeWindowHint limits the frame to a title bar and a close button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QGuiApplication::applicationDisplayName());
  setModal(true);
}

BasicWizardPage::~BasicWizardPage() = default;

void BasicWizardPage::initializePage(DirectionType) {}

bool BasicWizardPage::validatePage() { return true; }

void BasicWizardPage::prepareButtons() {}

void BasicWizardPage::reject() {
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                  tr("Do you really want to exit?", "Question before the setup wizard is left"),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  // Only Ok leaves the page; Cancel is both the default and the Escape answer, so pressing Enter
  // or Escape keeps the page open.
  if (box.exec() == QMessageBox::Ok) QDialog::reject();
}

void BasicWizardPage::showPage() { AppUtils::ShowAndPositionInCenter(this); }

void BasicWizardPage::backButtonClicked() {
  _backFlag = true;
  _nextFlag = false;
  accept();
}

void BasicWizardPage::nextButtonClicked() {
  // When validation fails, both flags keep their old values and the page stays open.
  if (!validatePage()) return;
  _backFlag = false;
  _nextFlag = true;
  accept();
}

void BasicWizardPage::bonusButtonClicked() {}
