#include "app/dialogs/wizard/SetupWizard.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/wizard/BasicWizardPage.h"
#include "app/dialogs/wizard/PagePlaylists.h"
#include "app/dialogs/wizard/PageUploading.h"
#include "app/dialogs/wizard/WizardPage.h"
#include "tests/dialogs/WizardWalker.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Id = SetupWizard::PageId;
using W = WizardWalker;

// The sign-in page without its web view: the test signs in by moving on,
// and skips the task page as the real page does for an empty account.
class StandInLogin : public BasicWizardPage {
 public:
  Id previousPage() override { return SetupWizard::PageIntro; }
  Id nextPage() override { return SetupWizard::PageTask; }
  void lockSize() override {}
};

// A page whose Back and Next lead where the test says.
class ScriptedPage : public WizardPage {
 public:
  ScriptedPage(Id previous, Id next)
      : WizardPage(nullptr, "Scripted", HasBack | HasNext), _previous(previous), _next(next) {}
  Id previousPage() override { return _previous; }
  Id nextPage() override { return _next; }

 private:
  Id _previous;
  Id _next;
};

// The pages of the set-up, the sign-in page stood in for, the ids of
// `scripted` stood in for by pages that lead where the real ones do, and
// the ids of `missing` left without a page.
SetupWizard::PageFactory TestPages(std::set<Id> missing = {}, std::set<Id> scripted = {}) {
  return [missing, scripted](Id id, SetupWizard* wizard) -> BasicWizardPage* {
    if (missing.count(id) != 0) return nullptr;
    if (id == SetupWizard::PageLogin) return new StandInLogin;
    BasicWizardPage* page = SetupWizard::makeStandardPage(id, wizard);
    if (scripted.count(id) == 0) return page;
    auto* stand = new ScriptedPage(page->previousPage(), page->nextPage());
    delete page;
    return stand;
  };
}

class SetupWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    QGuiApplication::setApplicationDisplayName("Brellow");
    mkdir((EngineProcess::Start().Root() + "/home/Music").c_str(), 0700);
    std::ofstream(EngineProcess::Start().Root() + "/home/Music/song.mp3") << std::string(4096, 'x');
    TheConfig->SetMusicFilesSharing(-1);
    TheConfig->SetTotalTrackCount(120);
    TheConfig->SetUserPurchasedTracksSince(7);
    TheConfig->SetLockerTrackLimit(50000);
    TheConfig->SetUserSongsInLocker(0);
    TheConfig->SetMusicEstimationStatus(0);
    TheConfig->SetMusicFilesWithErrors(0);
    TheConfig->SetMusicFileUnscannedEstimate(12);
    TheConfig->SetMusicFilesUploaded(1);
    TheConfig->SetCommunicationProblems(false);
    TheConfig->SetTrackLimitExceeded(false);
  }

  // The first upload at test speed.
  static void Quicken(SetupWizard& wizard) {
    if (auto* uploading = qobject_cast<PageUploading*>(wizard.page(SetupWizard::PageUploading))) {
      PageUploading::Intervals intervals;
      intervals.first = 1;
      intervals.waiting = 1;
      intervals.running = 1;
      uploading->setIntervals(intervals);
    }
  }

  static W::Step Choose(const char* radio) {
    return [radio](BasicWizardPage* page) {
      page->findChild<QRadioButton*>(radio)->click();
      W::Next(page);
    };
  }
};

// The three roads show their pages in order and end with the action the
// main window acts on.
TEST_F(SetupWizardTest, RoadsShowTheirPagesInOrder) {
  const struct {
    const char* name;
    Id start;
    std::vector<W::Step> steps;
    std::vector<int> pages;
    int finishAction;
    int starts;
  } roads[] = {
      {"first run, upload",
       SetupWizard::PageIntro,
       {W::Next, W::Next, W::Next, W::Next, W::Next, W::Next, W::Next, W::Next, W::Wait, W::Bonus},
       {0, 1, 2, 5, 7, 8, 11, 9, 10, 12},
       SetupWizard::FinishUploads,
       1},
      {"first run, download of the library",
       SetupWizard::PageIntro,
       {W::Next, W::Next, Choose("ui_downloadRadio"), W::Next, W::Next},
       {0, 1, 2, 3, 4},
       SetupWizard::FinishDownloadLibrary,
       1},
      {"first run, download of the purchases",
       SetupWizard::PageIntro,
       {W::Next, W::Next, Choose("ui_downloadRadio"), W::Next, Choose("ui_purchasedRadio")},
       {0, 1, 2, 3, 4},
       SetupWizard::FinishDownloadPurchased,
       1},
      {"upload set-up again",
       SetupWizard::PageMusicSharing,
       {W::Next, W::Next, W::Next, W::Bonus, W::Next, W::Wait, W::Bonus},
       {5, 7, 8, 11, 9, 10, 12},
       SetupWizard::FinishUploads,
       1},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    SetupWizard wizard(nullptr, road.start, TestPages());
    Quicken(wizard);
    QSignalSpy starts(&wizard, &SetupWizard::startPeer);
    WizardWalker walker(wizard);
    for (const W::Step& step : road.steps) walker.then(step);
    EXPECT_EQ(wizard.exec(), 1);
    EXPECT_EQ(walker.visited, road.pages);
    EXPECT_EQ(wizard.getFinishAction(), road.finishAction);
    EXPECT_EQ(starts.count(), road.starts);
    EXPECT_FALSE(wizard.isRunning());
  }
}

// Back goes where the transition table says, never to the counting page,
// and the start page of a run offers no Back, also when it is shown again.
TEST_F(SetupWizardTest, BackGoesWhereTheTableSays) {
  // An iTunes library with two playlists; the music-source page, which
  // offers no iTunes, is stood in for so that the source stays.
  TheConfig->SetMusicFilesSharing(2);
  TheConfig->SetPlaylistFiltering(false);
  TheConfig->SetParsedPlaylistNames({QelFilePath("Road"), QelFilePath("Jazz")});
  TheConfig->SetParsedPlaylistExternalIds({QelFilePath("p1"), QelFilePath("p2")});
  TheConfig->SetParsedPlaylistCounts({5, 7});
  SetupWizard wizard(nullptr, SetupWizard::PageMusicSharing, TestPages({}, {SetupWizard::PageMusicSharing}));
  Quicken(wizard);
  // No track can be uploaded: the first upload stops and offers Back.
  TheConfig->SetTrackLimitExceeded(true);
  QSignalSpy stops(&wizard, &SetupWizard::stopPeer);
  bool backShownOnStart = true;
  auto startPage = [&](BasicWizardPage* page) {
    backShownOnStart = backShownOnStart && static_cast<WizardPage*>(page)->backButton()->isVisible();
    W::Next(page);
  };
  // Chosen by playlist, the playlists start unticked.
  auto TickAllAndNext = [](BasicWizardPage* page) {
    EXPECT_FALSE(static_cast<WizardPage*>(page)->nextButton()->isEnabled());
    static_cast<PagePlaylists*>(page)->linkActivated("#select");
    W::Next(page);
  };
  WizardWalker walker(wizard);
  walker.then(startPage)
      .then(W::Wait)                    // 7
      .then(Choose("ui_selectRadio"))   // 8 -> 6
      .then(W::Back)                    // 6 -> 8
      .then(W::Back)                    // 8 -> 5
      .then(startPage)                  // 5
      .then(W::Wait)                    // 7
      .then(W::Next)                    // 8 -> 6
      .then(TickAllAndNext)             // 6 -> 11
      .then(W::Back)                    // 11 -> 8
      .then(Choose("ui_allRadio"))      // 8 -> 11
      .then(W::Next)                    // 11 -> 9
      .then(W::Back)                    // 9 -> 11
      .then(W::Next)                    // 11 -> 9
      .then(W::Next)                    // 9 -> 10
      .then(W::WhenShown(&WizardPage::backButton, W::Back))  // 10 -> 5, after the stop
      .then(W::Escape(QMessageBox::Ok));
  EXPECT_EQ(wizard.exec(), 0);
  EXPECT_EQ(walker.visited, (std::vector<int>{5, 7, 8, 6, 8, 5, 7, 8, 6, 11, 8, 11, 9, 11, 9, 10, 5}));
  EXPECT_FALSE(backShownOnStart);
  ASSERT_EQ(stops.count(), 1);
  EXPECT_EQ(stops.at(0).at(0).toBool(), true);
}

// An account without tracks or purchases skips the task page both ways.
TEST_F(SetupWizardTest, AnEmptyAccountSkipsTheTaskPage) {
  SetupWizard wizard(nullptr, SetupWizard::PageIntro, TestPages());
  auto emptyAccount = [&wizard](BasicWizardPage* page) {
    wizard.skipPage(SetupWizard::PageTask);
    W::Next(page);
  };
  WizardWalker walker(wizard);
  walker.then(W::Next).then(emptyAccount).then(W::Back).then(W::Next).then(W::Escape(QMessageBox::Ok));
  EXPECT_EQ(wizard.exec(), 0);
  EXPECT_EQ(walker.visited, (std::vector<int>{0, 1, 5, 1, 5}));
}

// Escape asks first, with Cancel as the default; OK ends the run with
// nothing to do, whatever a page had set; on the closing page it is Close.
TEST_F(SetupWizardTest, EscapeAsksExceptOnTheClosingPage) {
  // Also on the first upload after the engine was asked to start: no track
  // comes in, so the page waits.
  TheConfig->SetMusicFilesUploaded(0);
  for (Id start : {SetupWizard::PageDownloadContent, SetupWizard::PageUploading}) {
    SCOPED_TRACE(start);
    SetupWizard wizard(nullptr, start, TestPages());
    Quicken(wizard);
    wizard.setFinishAction(SetupWizard::FinishDownloadLibrary);
    std::string asked;
    WizardWalker walker(wizard);
    walker.then([&](BasicWizardPage* page) {
      W::Escape(QMessageBox::Cancel, &asked)(page);
      EXPECT_TRUE(page->isVisible());
      EXPECT_TRUE(wizard.isRunning());
      W::Escape(QMessageBox::Ok)(page);
    });
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(asked, "Brellow|Do you really want to exit?|Cancel default");
    EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishNone);
    EXPECT_FALSE(wizard.isRunning());
  }
  {
    SetupWizard wizard(nullptr, SetupWizard::PageFinal, TestPages());
    std::string asked;
    WizardWalker walker(wizard);
    walker.then(W::Escape(QMessageBox::Ok, &asked));
    EXPECT_EQ(wizard.exec(), 1);
    EXPECT_EQ(asked, "");
    EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishUploads);
  }
}

// cancel() ends a running wizard with nothing to do and asks nothing, also
// on the final page and while the exit question is open; idle, it does
// nothing.
TEST_F(SetupWizardTest, CancelEndsTheRunWithoutAsking) {
  for (Id start : {SetupWizard::PageIntro, SetupWizard::PageFinal}) {
    SCOPED_TRACE(start);
    SetupWizard wizard(nullptr, start, TestPages());
    wizard.cancel();
    WizardWalker walker(wizard);
    std::string asked;
    walker.then(W::Answering([&wizard](BasicWizardPage*) { wizard.cancel(); }, QMessageBox::Ok, &asked));
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(walker.visited, std::vector<int>{start});
    EXPECT_EQ(asked, "");
    EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishNone);
  }

  SetupWizard wizard(nullptr, SetupWizard::PageIntro, TestPages());
  WizardWalker walker(wizard);
  walker.then([&wizard](BasicWizardPage* page) {
    QTimer::singleShot(0, [&wizard] {
      ASSERT_NE(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), nullptr);
      wizard.cancel();
    });
    QTest::keyClick(page, Qt::Key_Escape);
  });
  EXPECT_EQ(wizard.exec(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Errors end the run with nothing to do, logged; a start page out of range
// starts at the welcome page.
TEST_F(SetupWizardTest, ErrorsEndTheRunWithNothingToDo) {
  {
    ExpectedErrors expected("Assertion failure <false>");
    for (int start : {13, -1}) {
      SetupWizard wizard(nullptr, static_cast<Id>(start), TestPages());
      WizardWalker walker(wizard);
      walker.then([&wizard](BasicWizardPage* page) {
        wizard.setFinishAction(SetupWizard::FinishUploads);
        page->QDialog::reject();
      });
      EXPECT_EQ(wizard.exec(), 0);
      EXPECT_EQ(walker.visited, std::vector<int>{0});
      EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishNone);
    }
  }
  const struct {
    const char* name;
    Id start;
    std::set<Id> missing;
    std::vector<W::Step> steps;
    const char* error;
  } cases[] = {
      {"missing start page", SetupWizard::PageTask, {SetupWizard::PageTask}, {}, "Start page 2 doesn't exist"},
      {"missing next page", SetupWizard::PageIntro, {SetupWizard::PageLogin}, {W::Next}, "Next page 1 doesn't exist"},
      {"missing skipped page",
       SetupWizard::PageIntro,
       {SetupWizard::PageLogin},
       {[](BasicWizardPage* page) {
         auto* wizard = qobject_cast<SetupWizard*>(page->property("wizard").value<QObject*>());
         if (wizard != nullptr) wizard->skipPage(SetupWizard::PageLogin);
         W::Next(page);
       }},
       "Next skipped page 1 doesn't exist"},
      {"accepted without a flag", SetupWizard::PageIntro, {}, {[](BasicWizardPage* page) { page->accept(); }},
       "Assertion failure <false>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectedErrors expected(c.error);
    SetupWizard wizard(nullptr, c.start, TestPages(c.missing));
    if (BasicWizardPage* intro = wizard.page(SetupWizard::PageIntro))
      intro->setProperty("wizard", QVariant::fromValue(static_cast<QObject*>(&wizard)));
    wizard.setFinishAction(SetupWizard::FinishUploads);
    WizardWalker walker(wizard);
    for (const W::Step& step : c.steps) walker.then(step);
    EXPECT_EQ(wizard.exec(), 0);
    EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishNone);
    EXPECT_FALSE(wizard.isRunning());
    EXPECT_EQ(expected.Seen(), 1u);
  }
}

// The frame makes the buttons its flags ask for: Back, the bonus button
// and Next ("Finish" with flag 4); Enter presses Next, validation included.
TEST_F(SetupWizardTest, TheFrameMakesTheButtonsItsFlagsAskFor) {
  class Page : public WizardPage {
   public:
    Page(int buttons) : WizardPage(nullptr, "Title", buttons) {}
    Id previousPage() override { return SetupWizard::PageNone; }
    Id nextPage() override { return SetupWizard::PageNone; }
    bool validatePage() override { return ++validations > 1; }
    int validations = 0;
  };
  const struct {
    int flags;
    bool back;
    bool bonus;
    const char* next;
  } cases[] = {{2, false, false, "Next"}, {3, true, false, "Next"}, {5, true, false, "Finish"}, {12, false, true, "Finish"},
               {11, true, true, "Next"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Page page(c.flags);
    EXPECT_EQ(page.backButton() != nullptr, c.back);
    EXPECT_EQ(page.bonusButton() != nullptr, c.bonus);
    EXPECT_EQ(page.nextButton()->text().toStdString(), c.next);
    EXPECT_TRUE(page.nextButton()->isDefault());
    page.prepareButtons();
    page.show();
    if (page.backButton() != nullptr) {
      EXPECT_FALSE(page.backButton()->isVisible());
    }
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(page.nextFlag());
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(page.nextFlag());
    EXPECT_FALSE(page.backFlag());
  }
  // The wizard fixes every framed page at 500 x 475; the sign-in page grows.
  SetupWizard wizard(nullptr, SetupWizard::PageIntro, TestPages());
  EXPECT_EQ(wizard.page(SetupWizard::PageIntro)->maximumSize(), QSize(500, 475));
  EXPECT_EQ(wizard.page(SetupWizard::PageLogin)->minimumSize(), QSize(500, 475));
  EXPECT_GT(wizard.page(SetupWizard::PageLogin)->maximumSize().height(), 475);
  // The banner runs along the page's top edge, as on the sign-in page: no
  // band of the window's colour above it.
  BasicWizardPage* framed = wizard.page(SetupWizard::PageIntro);
  framed->layout()->activate();
  EXPECT_EQ(framed->findChild<QWidget*>("ui_banner")->geometry(), QRect(0, 0, framed->width(), 72));
}

}  // namespace
