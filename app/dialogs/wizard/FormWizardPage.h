#ifndef BRELLOW_APP_DIALOGS_WIZARD_FORMWIZARDPAGE_H
#define BRELLOW_APP_DIALOGS_WIZARD_FORMWIZARDPAGE_H

#include "app/dialogs/wizard/WizardPage.h"

#include <QVBoxLayout>

#include <memory>

// A framed page whose content is a designer form of its own, set up on a
// widget of its own in the frame's content area. The form's generated
// class is known only where the page is made: the form is deleted through
// the function given there, so that the page's header can name it without
// its definition.
template <typename Form>
class FormWizardPage : public WizardPage {
 protected:
  FormWizardPage(SetupWizard* wizard, const QString& title, int buttons)
      : WizardPage(wizard, title, buttons), _form(new Form(), [](Form* form) { delete form; }) {
    auto* content = new QWidget(this);
    _form->setupUi(content);
    centralLayout()->addWidget(content);
  }

  Form* form() const { return _form.get(); }

 private:
  std::unique_ptr<Form, void (*)(Form*)> _form;
};

#endif
