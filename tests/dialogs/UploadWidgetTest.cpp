/*
 * Tests for the upload tab UploadWidget and the education page. The tab is built with a page
 * factory that records each requested page kind and returns a ScriptedAddMorePage. Tests drive the
 * tab through that page's hooks (allowApply, reportCount, unapplied) and read its counters
 * (applied, statusUpdates, lastNewSongCount). SetUp sets the music source, automatic upload and a
 * limit of 50000 with 1000 songs already in the locker, which is why remaining space starts at
 * 49,000.
 */
#include "app/dialogs/UploadEducationWidget.h"
#include "app/dialogs/UploadWidget.h"
#include "app/ui/StatusWidget.h"
#include "app/ui/UploadStatus.h"
#include "tests/dialogs/ScriptedAddMorePage.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace {

class UploadWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetManualSync(false);
    TheConfig->SetLockerTrackLimit(50000);
    TheConfig->SetUserSongsInLocker(1000);
    TheConfig->SetMusicEstimationStatus(0);
    TheConfig->SetMusicFilesUploaded(0);
  }

  // Builds the tab over the scripted page, remembering which kind it asked
  // for.
  std::unique_ptr<UploadWidget> MakeTab() {
    // The recorded kinds and page are reset per tab; a source with no page leaves _page null and
    // _kinds empty.
    _kinds.clear();
    _page = nullptr;
    return std::unique_ptr<UploadWidget>(
        new UploadWidget(nullptr, [this](UploadWidget::PageKind kind, QWidget* parent) {
          _kinds.push_back(kind);
          _page = new ScriptedAddMorePage(parent);
          return _page;
        }));
  }

  static QPushButton* UploadButton(UploadWidget& tab) { return tab.findChild<QPushButton*>("ui_uploadButton"); }
  static QCheckBox* AutoUpload(UploadWidget& tab) { return tab.findChild<QCheckBox*>("ui_autoUploadCheckbox"); }
  static QLabel* RemainingSpace(UploadWidget& tab) { return tab.findChild<QLabel*>("ui_remainingSpaceLabel"); }

  // Answers the message box the tab is about to show with `choose`.
  static void AnswerTheMessageBox(const std::function<void(QMessageBox*)>& choose, QString* text) {
    // A zero-delay timer runs once the modal box's own event loop is spinning. It records the
    // box's title, text and button labels joined by '|' before answering, and its ASSERT returns
    // only from the lambda.
    QTimer::singleShot(0, [choose, text] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      *text = box->windowTitle() + "|" + box->text();
      for (QAbstractButton* button : box->buttons()) *text += "|" + button->text();
      choose(box);
    });
  }

  std::vector<UploadWidget::PageKind> _kinds;
  ScriptedAddMorePage* _page = nullptr;
};

// The music source chooses the page and the check box's words.
TEST_F(UploadWidgetTest, TheMusicSourceChoosesPageAndCheckBox) {
  using Kind = UploadWidget::PageKind;
  // Sources 0 and 4 get the folder page, 2 and 3 the player page with player-specific wording, and
  // 1 gets no page and an empty check box label.
  const struct {
    int source;
    std::vector<Kind> kinds;
    const char* checkBox;
  } cases[] = {
      {0, {Kind::Folders}, "Automatically upload songs added to my selected folders"},
      {4, {Kind::Folders}, "Automatically upload songs added to my selected folders"},
      {2, {Kind::Player}, "Automatically upload songs added to iTunes"},
      {3, {Kind::Player}, "Automatically upload songs added to Windows Media Player"},
      {1, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TheConfig->SetMusicFilesSharing(c.source);
    auto tab = MakeTab();
    EXPECT_EQ(_kinds, c.kinds);
    EXPECT_EQ(AutoUpload(*tab)->text().toStdString(), c.checkBox);
    EXPECT_FALSE(UploadButton(*tab)->isEnabled());
    if (_page != nullptr) {
      // The page, when made, is the first item in the tab's layout.
      EXPECT_EQ(tab->layout()->itemAt(0)->widget(), _page);
    }
  }

  // Source 7 is unknown and logs errors matching these texts, four in all.
  ExpectedErrors expected({"Unknown music sharing type", "Assertion failure <false>"});
  TheConfig->SetMusicFilesSharing(7);
  auto tab = MakeTab();
  EXPECT_TRUE(_kinds.empty());
  EXPECT_EQ(AutoUpload(*tab)->text(), "");
  EXPECT_EQ(expected.Seen(), 4u);
  // Still a working check box.
  AutoUpload(*tab)->setChecked(false);
  // Without a page, unchecking the box and applying still stores ManualSync as true.
  EXPECT_TRUE(tab->applySettings());
  EXPECT_TRUE(TheConfig->GetManualSync());
}

TEST_F(UploadWidgetTest, ManualSyncIsCollectedOnlyWhenChanged) {
  // The box shows the inverse of ManualSync, so true leaves it unchecked.
  TheConfig->SetManualSync(true);
  auto tab = MakeTab();
  QCheckBox* box = AutoUpload(*tab);
  EXPECT_FALSE(box->isChecked());

  std::set<std::string> changed;
  EXPECT_TRUE(tab->collectChangedSettings(changed));
  EXPECT_TRUE(changed.empty());

  box->click();
  // collectChangedSettings names "ManualSync" when the box differs from the stored value, but
  // stores nothing; only applySettings writes it.
  EXPECT_TRUE(tab->collectChangedSettings(changed));
  EXPECT_EQ(changed, std::set<std::string>{"ManualSync"});
  EXPECT_TRUE(TheConfig->GetManualSync());

  changed.clear();
  box->click();
  tab->collectChangedSettings(changed);
  EXPECT_TRUE(changed.empty());

  box->click();
  EXPECT_TRUE(tab->applySettings());
  EXPECT_FALSE(TheConfig->GetManualSync());
  changed.clear();
  tab->collectChangedSettings(changed);
  EXPECT_TRUE(changed.empty());
}

// Upload applies the page once and stays disabled until the page allows it
// again.
TEST_F(UploadWidgetTest, UploadAppliesOnceThenDisablesItself) {
  auto tab = MakeTab();
  tab->show();
  QPushButton* upload = UploadButton(*tab);
  // A click while disabled applies nothing.
  upload->click();
  EXPECT_EQ(_page->applied, 0);

  _page->allowApply(true);
  EXPECT_TRUE(upload->isEnabled());
  upload->click();
  EXPECT_EQ(_page->applied, 1);
  // After one apply the button disables itself until the page allows apply again;
  // allowApply(false) disables it at once.
  EXPECT_FALSE(upload->isEnabled());
  upload->click();
  EXPECT_EQ(_page->applied, 1);

  _page->allowApply(true);
  _page->allowApply(false);
  EXPECT_FALSE(upload->isEnabled());
}

TEST_F(UploadWidgetTest, TheRoomLeftFollowsThePagesCount) {
  auto tab = MakeTab();
  EXPECT_EQ(RemainingSpace(*tab)->text(), "Remaining space: 49,000 songs");
  _page->reportCount(120);
  // 49,000 - 120 = 48,880.
  EXPECT_EQ(RemainingSpace(*tab)->text(), "Remaining space: 48,880 songs");
  _page->reportCount(49001);
  // 49,001 exceeds the 49,000 left by one, shown in red as "1 song over" in the singular.
  EXPECT_EQ(RemainingSpace(*tab)->text(), "Remaining space: <span style=\"color: red\">1 song over</span>");
}

// The options dialog's status widget feeds the page at every poll.
TEST_F(UploadWidgetTest, StatusUpdatesReachThePage) {
  auto tab = MakeTab();
  StatusWidget statusWidget(nullptr);
  QObject::connect(&statusWidget, &StatusWidget::statusUpdated, tab.get(), &UploadWidget::uploadStatusUpdated);
  // Setting a status already forwards one update to the page, and each updateStatus another.
  statusWidget.setStatus(new UploadStatus);
  EXPECT_EQ(_page->statusUpdates, 1);
  EXPECT_EQ(_page->lastNewSongCount, 0);
  statusWidget.updateStatus();
  EXPECT_EQ(_page->statusUpdates, 2);

  TheConfig->SetMusicFilesSharing(1);
  auto withoutPage = MakeTab();
  UploadStatus status;
  // With source 1 there is no page, and the update must return without forwarding anywhere.
  withoutPage->uploadStatusUpdated(status);
}

TEST_F(UploadWidgetTest, ClosingOffersToUploadWhatIsPending) {
  auto tab = MakeTab();
  QString seen;
  // Nothing unapplied: no box, no apply, close allowed.
  EXPECT_TRUE(tab->confirmClose());
  EXPECT_EQ(_page->applied, 0);

  _page->unapplied = true;
  const struct {
    const char* name;
    std::function<void(QMessageBox*)> choose;
    int applied;
  } answers[] = {
      {"upload", [](QMessageBox* box) { box->buttons()[0]->click(); }, 1},
      {"close", [](QMessageBox* box) { box->buttons()[1]->click(); }, 0},
      {"dismissed", [](QMessageBox* box) { box->reject(); }, 0},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    _page->applied = 0;
    seen.clear();
    AnswerTheMessageBox(a.choose, &seen);
    // With changes pending, the box offers Upload and Close. Only Upload applies; Close and
    // dismissal apply nothing, and closing is allowed in every case.
    EXPECT_TRUE(tab->confirmClose());
    EXPECT_EQ(_page->applied, a.applied);
    EXPECT_EQ(seen.toStdString(),
              QApplication::applicationDisplayName().toStdString() +
                  "|New folders not yet uploaded.  If you close Options now, the new folders you just added will not "
                  "be uploaded.|Upload|Close");
  }
}

TEST_F(UploadWidgetTest, TheEducationPage) {
  TheConfig->SetMusicFilesSharing(1);
  UploadEducationWidget page(nullptr);
  EXPECT_EQ(page.findChild<QLabel*>("ui_educationLabel")->text(), UploadStatus::getUploadEducationHtml());
  // The limit in the label comes from the configuration's 50000 when the page is built.
  EXPECT_TRUE(page.findChild<QLabel*>("ui_educationLabel")->text().contains("50,000 songs"));
  QSignalSpy started(&page, &UploadEducationWidget::startUploadClicked);
  page.findChild<QPushButton*>("ui_startButton")->click();
  EXPECT_EQ(started.count(), 1);

  // Taken once, when the page is built.
  TheConfig->SetLockerTrackLimit(20000);
  EXPECT_TRUE(page.findChild<QLabel*>("ui_educationLabel")->text().contains("50,000 songs"));
}

}  // namespace
