#ifndef BRELLOW_TESTS_DIALOGS_WIZARDWALKER_H
#define BRELLOW_TESTS_DIALOGS_WIZARDWALKER_H

#include "app/dialogs/wizard/BasicWizardPage.h"
#include "app/dialogs/wizard/SetupWizard.h"
#include "app/dialogs/wizard/WizardPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Walks a wizard's modal loops: each time a page of the wizard is shown,
// the next step is run inside that page's loop. Records the ids of the
// pages shown. When the steps run out, or the walk takes longer than the
// watchdog allows, the test fails and the page is left without a question.
class WizardWalker : public QObject {
 public:
  using Step = std::function<void(BasicWizardPage*)>;

  explicit WizardWalker(SetupWizard& wizard, int watchdogMs = 20000)
      : WizardWalker([&wizard] { return &wizard; }, watchdogMs) {}
  // For a wizard that the code under test makes once the walk has begun:
  // `find` gives it, or null while there is none.
  explicit WizardWalker(std::function<SetupWizard*()> find, int watchdogMs = 20000) : _find(std::move(find)) {
    qApp->installEventFilter(this);
    _watchdog.setSingleShot(true);
    QObject::connect(&_watchdog, &QTimer::timeout, [this] {
      ADD_FAILURE() << "the wizard did not end in time";
      leave();
    });
    _watchdog.start(watchdogMs);
  }
  ~WizardWalker() override { qApp->removeEventFilter(this); }

  WizardWalker& then(const Step& step) {
    _steps.push_back(step);
    return *this;
  }

  int idOf(QObject* page) const {
    SetupWizard* wizard = _find();
    for (int id = 0; wizard != nullptr && id < SetupWizard::kPageCount; ++id)
      if (wizard->page(static_cast<SetupWizard::PageId>(id)) == page) return id;
    return -2;
  }

  std::vector<int> visited;

  // Steps.
  static void Next(BasicWizardPage* page) {
    if (auto* framed = qobject_cast<WizardPage*>(page)) {
      framed->nextButton()->click();
    } else {
      page->nextButtonClicked();
    }
  }
  static void Back(BasicWizardPage* page) {
    if (auto* framed = qobject_cast<WizardPage*>(page)) {
      ASSERT_NE(framed->backButton(), nullptr);
      ASSERT_TRUE(framed->backButton()->isVisible());
      framed->backButton()->click();
    } else {
      page->backButtonClicked();
    }
  }
  static void Bonus(BasicWizardPage* page) {
    auto* framed = qobject_cast<WizardPage*>(page);
    ASSERT_NE(framed, nullptr);
    framed->bonusButton()->click();
  }
  // Runs `step` once the framed page's button is shown.
  static Step WhenShown(QPushButton* (WizardPage::*button)() const, const Step& step) {
    return [button, step](BasicWizardPage* page) {
      auto* framed = qobject_cast<WizardPage*>(page);
      ASSERT_NE(framed, nullptr);
      auto* poll = new QTimer(page);
      QObject::connect(poll, &QTimer::timeout, page, [framed, button, step, poll] {
        QPushButton* shown = (framed->*button)();
        if (shown == nullptr || !shown->isVisible()) return;
        poll->deleteLater();
        poll->stop();
        step(framed);
      });
      poll->start(5);
    };
  }
  // Does nothing: the page moves on by itself.
  static void Wait(BasicWizardPage*) {}

  // Presses Escape on the page and answers the question, if one comes, with
  // `answer`; `asked` gets the question's title and text, or stays empty.
  static Step Escape(QMessageBox::StandardButton answer, std::string* asked = nullptr) {
    return Answering([](BasicWizardPage* page) { QTest::keyClick(page, Qt::Key_Escape); }, answer, asked);
  }
  // Runs `act`, which may ask a question, and answers it as Escape does.
  static Step Answering(const Step& act, QMessageBox::StandardButton answer, std::string* asked = nullptr) {
    return [act, answer, asked](BasicWizardPage* page) {
      QTimer::singleShot(0, [answer, asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        if (asked != nullptr) {
          *asked = (box->windowTitle() + "|" + box->text()).toStdString();
          *asked += box->defaultButton() == box->button(QMessageBox::Cancel) ? "|Cancel default" : "|other default";
        }
        box->button(answer)->click();
      });
      act(page);
    };
  }

 protected:
  // Each visit takes its step when the page is shown, and runs it inside
  // the page's loop; a page that has moved on by itself by then (a count
  // or an upload that ended at once) lets its step go unrun.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* page = qobject_cast<BasicWizardPage*>(object);
      if (page != nullptr && idOf(page) >= 0) {
        visited.push_back(idOf(page));
        if (_steps.empty()) {
          ADD_FAILURE() << "no step left for page " << idOf(page);
          QTimer::singleShot(0, page, [page] { page->QDialog::reject(); });
        } else {
          Step step = _steps.front();
          _steps.pop_front();
          QTimer::singleShot(0, page, [this, page, step] {
            SetupWizard* wizard = _find();
            if (wizard != nullptr && wizard->currentPage() == page && page->isVisible()) step(page);
          });
        }
      }
    }
    return false;
  }

 private:
  void leave() {
    SetupWizard* wizard = _find();
    if (BasicWizardPage* page = wizard != nullptr ? wizard->currentPage() : nullptr) page->QDialog::reject();
  }

  std::function<SetupWizard*()> _find;
  std::deque<Step> _steps;
  QTimer _watchdog;
};

#endif
