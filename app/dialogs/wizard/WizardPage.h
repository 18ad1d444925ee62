#ifndef BRELLOW_APP_DIALOGS_WIZARD_WIZARDPAGE_H
#define BRELLOW_APP_DIALOGS_WIZARD_WIZARDPAGE_H

#include "app/dialogs/wizard/BasicWizardPage.h"

#include <QPixmap>

#include <memory>

class QPushButton;
class QVBoxLayout;
namespace Ui {
class WizardPage;
}

// The frame that every page but the sign-in page shares: the banner, a
// large title, the page's own content, the logo, a line and up to three
// buttons (Back, the bonus button the page names, and Next).
class WizardPage : public BasicWizardPage {
  Q_OBJECT

 public:
  enum ButtonFlag {
    HasBack = 1,
    HasNext = 2,  // Next exists in any case; the flag says only that the page wants it.
    NextIsFinish = 4,
    HasBonus = 8,
  };

  WizardPage(SetupWizard* wizard, const QString& title, int buttons);
  ~WizardPage() override;

  void setTitle(const QString& title);
  QString title() const;

  // Hides Back, so that the wizard's start page offers none.
  void prepareButtons() override;
  void lockSize() override;

  // Null when the page has none; Next always exists.
  QPushButton* backButton() const { return _backButton; }
  QPushButton* nextButton() const { return _nextButton; }
  QPushButton* bonusButton() const { return _bonusButton; }

 protected:
  // The wizard the page was made for, which it tells how the set-up ends.
  SetupWizard* wizard() const { return _wizard; }
  // Where a page puts its content.
  QVBoxLayout* centralLayout() const;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SetupWizard* _wizard;
  std::unique_ptr<Ui::WizardPage> _form;
  QPushButton* _backButton;
  QPushButton* _nextButton;
  QPushButton* _bonusButton;
  QPixmap _footPicture;
};

#endif
