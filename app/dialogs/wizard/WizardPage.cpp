/*
 * Builds the frame shared by the pages from its form, creates the buttons its flags ask for, and
 * shows the foot picture only when its label is tall enough. The constructor keeps the designed
 * pixmap, gives the label an Ignored vertical policy so the layout reserves no height for it, and
 * watches its resizes in eventFilter. lockSize then fixes the page at its minimum size.
 */
#include "app/dialogs/wizard/WizardPage.h"

#include "ui_WizardPage.h"

#include <QEvent>
#include <QPushButton>
#include <QSizePolicy>

WizardPage::WizardPage(SetupWizard* wizard, const QString& title, int buttons)
    : _wizard(wizard), _form(new Ui::WizardPage()), _backButton(nullptr), _nextButton(nullptr), _bonusButton(nullptr) {
  _form->setupUi(this);
  _form->ui_titleText->setText(title);
  QFont font = _form->ui_titleText->font();
  font.setPointSize(15);
  _form->ui_titleText->setFont(font);
  // The foot's picture is decoration: the page's content keeps the height
  // it needs (the music source's folder list with the room left under it,
  // under a title that a translation makes two lines long), and the picture
  // shows only where it fits whole, never cut or drawn over that content.
  _footPicture = _form->label->pixmap(Qt::ReturnByValue);
  QSizePolicy footPolicy = _form->label->sizePolicy();
  // With the Ignored policy the label receives only the height left over by the content.
  footPolicy.setVerticalPolicy(QSizePolicy::Ignored);
  _form->label->setSizePolicy(footPolicy);
  _form->label->installEventFilter(this);

  if (buttons & HasBack) {
    _backButton = new QPushButton(tr("Back", "Setup wizard button"), this);
    connect(_backButton, &QPushButton::clicked, this, &WizardPage::backButtonClicked);
  }
  // Next is always created; NextIsFinish changes only its label.
  _nextButton = new QPushButton(
      (buttons & NextIsFinish) ? tr("Finish", "Setup wizard button") : tr("Next", "Setup wizard button"), this);
  if (buttons & HasBonus) {
    _bonusButton = new QPushButton(this);
    connect(_bonusButton, &QPushButton::clicked, this, &WizardPage::bonusButtonClicked);
  }
  connect(_nextButton, &QPushButton::clicked, this, &WizardPage::nextButtonClicked);

  // The buttons are added in the order Back, bonus, Next, all with the same role.
  if (_backButton != nullptr) _form->ui_wizardButtonBox->addButton(_backButton, QDialogButtonBox::ActionRole);
  if (_bonusButton != nullptr) _form->ui_wizardButtonBox->addButton(_bonusButton, QDialogButtonBox::ActionRole);
  _form->ui_wizardButtonBox->addButton(_nextButton, QDialogButtonBox::ActionRole);
  _nextButton->setDefault(true);

  // A tab order is set only when Back exists; a page with a bonus button but no Back keeps its
  // default order.
  if (_backButton != nullptr) {
    if (_bonusButton != nullptr) {
      setTabOrder(_nextButton, _bonusButton);
      setTabOrder(_bonusButton, _backButton);
    } else {
      setTabOrder(_nextButton, _backButton);
    }
  }
}

WizardPage::~WizardPage() = default;

void WizardPage::setTitle(const QString& title) { _form->ui_titleText->setText(title); }

QString WizardPage::title() const { return _form->ui_titleText->text(); }

void WizardPage::prepareButtons() {
  if (_backButton != nullptr) _backButton->hide();
}

void WizardPage::lockSize() {
  // Setting the maximum equal to the minimum stops the dialog from growing or shrinking, and the
  // size grip is turned off to match.
  setMaximumSize(minimumSize());
  setSizeGripEnabled(false);
}

QVBoxLayout* WizardPage::centralLayout() const { return _form->ui_centralLayout; }

bool WizardPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _form->label && event->type() == QEvent::Resize) {
    // The comparison is in device-independent pixels: a picture 200 pixels tall at a ratio of 2
    // needs a label 100 tall.
    const bool fits = _form->label->height() >= _footPicture.height() / _footPicture.devicePixelRatio();
    // The pixmap changes only when the fit changes, setting it when it newly fits and clearing it
    // when it no longer does, rather than on every resize.
    if (fits == _form->label->pixmap(Qt::ReturnByValue).isNull())
      _form->label->setPixmap(fits ? _footPicture : QPixmap());
  }
  return BasicWizardPage::eventFilter(watched, event);
}
