#ifndef BRELLOW_APP_DIALOGS_WIZARD_BASICWIZARDPAGE_H
#define BRELLOW_APP_DIALOGS_WIZARD_BASICWIZARDPAGE_H

#include "app/dialogs/wizard/SetupWizard.h"

#include <QDialog>

// One page of the setup wizard: a modal dialog of its own that remembers
// whether it was left with Back or with Next. The wizard runs it, asks it
// where Back and Next lead and reads the flags after its modal loop.
class BasicWizardPage : public QDialog {
  Q_OBJECT

 public:
  // How the page was reached; the start page counts as reached forward.
  enum DirectionType { Forward = 0, Back = 1 };

  BasicWizardPage();
  ~BasicWizardPage() override;

  // -1 for no page: a Back or Next that leads to -1 ends the wizard.
  virtual SetupWizard::PageId previousPage() = 0;
  virtual SetupWizard::PageId nextPage() = 0;
  virtual void initializePage(DirectionType direction);
  // False keeps the page open on Next.
  virtual bool validatePage();
  // Called for the wizard's start page only.
  virtual void prepareButtons();
  virtual void lockSize() = 0;

  bool backFlag() const { return _backFlag; }
  bool nextFlag() const { return _nextFlag; }

 public slots:
  // The close button and Escape: asks before leaving.
  void reject() override;
  virtual void showPage();
  virtual void backButtonClicked();
  virtual void nextButtonClicked();
  virtual void bonusButtonClicked();

 private:
  bool _backFlag;
  bool _nextFlag;
};

#endif
