/*
 * Tests the DownloadWidget tab. Each download button opens a modal location dialog that holds a
 * DownloadLocationWidget: Save stores the choice and emits startDownload with two flags, while
 * Cancel stores and emits nothing. It also checks the description shown for automatic purchase
 * downloads and how buttons and song counts follow each status update. SetUp stores all downloads
 * as select-folder with /srv/library, purchased downloads as kind 0, 1234 tracks in total and 12
 * purchases, and makes sure ~/Music exists so the Music choice can be saved.
 */
#include "app/dialogs/DownloadLocationWidget.h"
#include "app/dialogs/DownloadWidget.h"
#include "app/ui/StatusWidget.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/ui/StatusTestSupport.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string Stored(void (ConfigManager::*get)(QelUtf8String&)) {
  QelUtf8String value;
  (TheConfig->*get)(value);
  return value.GetBytes();
}

class DownloadWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngineForStatus();
    QApplication::setApplicationDisplayName("Brellow");
    QDir().mkpath(QDir::homePath() + "/Music");
    TheConfig->SetiTunesMusicFolderPath(QelUtf8String(""));
    TheConfig->SetDownloadAllLocation(3);
    TheConfig->SetDownloadAllLastPath(QelUtf8String("/srv/library"));
    TheConfig->SetDownloadPurchasedLocation(0);
    TheConfig->SetDownloadPurchasedLastPath(QelUtf8String(""));
    TheConfig->SetTotalTrackCount(1234);
    TheConfig->SetUserPurchasedTracksSince(12);
  }

  // Runs `trigger`, which opens the location dialog, and answers the
  // dialog with `answer` (given the dialog's location widget and buttons).
  static std::string ThroughLocationDialog(
      const std::function<void()>& trigger,
      const std::function<void(DownloadLocationWidget*, QDialogButtonBox*)>& answer) {
    // Starts as "no dialog", so the result shows when no modal dialog was active as the timer
    // fired.
    auto seen = std::make_shared<std::string>("no dialog");
    // The timer is posted before trigger because the dialog runs its own modal loop and the timer
    // fires inside it; answer has to close the dialog so that trigger returns.
    QTimer::singleShot(0, [seen, answer] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      *seen = dialog->windowTitle().toStdString() + "|" + dialog->findChild<QLabel*>()->text().toStdString();
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      *seen += "|" + buttons->button(QDialogButtonBox::Save)->text().toStdString();
      answer(dialog->findChild<DownloadLocationWidget*>(), buttons);
    });
    trigger();
    return *seen;
  }
  // Checks the given radio button inside the dialog's location widget, then presses Save.
  static void Choose(DownloadLocationWidget* location, const char* radio, QDialogButtonBox* buttons) {
    location->findChild<QRadioButton*>(radio)->setChecked(true);
    buttons->button(QDialogButtonBox::Save)->click();
  }
};

// Each button opens the location dialog; Save stores only its own kind and
// starts the download, Cancel stores and starts nothing.
TEST_F(DownloadWidgetTest, LocationDialogBeforeEachDownload) {
  DownloadWidget tab(nullptr);
  tab.show();
  QSignalSpy downloads(&tab, &DownloadWidget::startDownload);
  auto* library = tab.findChild<QPushButton*>("ui_downloadAllButton");
  auto* purchased = tab.findChild<QPushButton*>("ui_downloadPurchasedButton");

  // The dialog's Save button reads "Start download"; Cancel emits nothing and leaves the stored
  // kind at 3.
  EXPECT_EQ(ThroughLocationDialog([&] { library->click(); },
                                  [](DownloadLocationWidget*, QDialogButtonBox* buttons) {
                                    buttons->button(QDialogButtonBox::Cancel)->click();
                                  }),
            "Brellow|Choose a download location|Start download");
  EXPECT_EQ(downloads.size(), 0);
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 3);

  ThroughLocationDialog([&] { purchased->click(); },
                        [](DownloadLocationWidget* location, QDialogButtonBox* buttons) {
                          Choose(location, "ui_musicFolderRadio", buttons);
                        });
  ASSERT_EQ(downloads.size(), 1);
  // The purchased button with the Music folder emits (true, true) and stores kind 2 with auto off,
  // leaves the all-downloads keys alone, and keeps the manual button visible.
  EXPECT_EQ(downloads[0], QList<QVariant>({true, true}));
  EXPECT_EQ(TheConfig->GetDownloadPurchasedLocation(), 2);
  EXPECT_FALSE(TheConfig->GetDownloadPurchasedAuto());
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 3);
  EXPECT_EQ(Stored(&ConfigManager::GetDownloadAllLastPath), "/srv/library");
  EXPECT_FALSE(tab.findChild<QWidget*>("ui_downloadPurchasedManual")->isHidden());

  ThroughLocationDialog([&] { library->click(); },
                        [](DownloadLocationWidget* location, QDialogButtonBox* buttons) {
                          Choose(location, "ui_selectFolderRadio", buttons);
                        });
  ASSERT_EQ(downloads.size(), 2);
  // The library button with the stored select-folder choice emits (false, false) and keeps kind 3.
  EXPECT_EQ(downloads[1], QList<QVariant>({false, false}));
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 3);
  QApplication::processEvents();
  // Flushes deferred deletes, so an empty child list shows that each dialog is deleted after use.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tab.findChildren<QDialog*>().size(), 0);
}

// With automatic purchase downloads the description replaces the manual
// button; its link opens the dialog, whose Save keeps the flag.
TEST_F(DownloadWidgetTest, AutomaticPurchasesShowTheirDescription) {
  TheConfig->SetDownloadPurchasedAuto(true);
  TheConfig->SetDownloadPurchasedLocation(2);
  DownloadWidget tab(nullptr);
  tab.show();
  QSignalSpy downloads(&tab, &DownloadWidget::startDownload);
  auto* description = tab.findChild<QLabel*>("ui_downloadPurchasedAutoLabel");
  EXPECT_TRUE(tab.findChild<QWidget*>("ui_downloadPurchasedManual")->isHidden());
  EXPECT_FALSE(description->isHidden());
  // With auto on, the manual button is hidden and the description carries a #change link.
  EXPECT_TRUE(description->text().contains("#change"));

  // Emitting the link signal directly opens the same dialog; its Save keeps the auto flag on and
  // emits (true, true).
  ThroughLocationDialog([&] { emit description->linkActivated("#change"); },
                        [](DownloadLocationWidget* location, QDialogButtonBox* buttons) {
                          Choose(location, "ui_musicFolderRadio", buttons);
                        });
  ASSERT_EQ(downloads.size(), 1);
  EXPECT_EQ(downloads[0], QList<QVariant>({true, true}));
  EXPECT_TRUE(TheConfig->GetDownloadPurchasedAuto());
}

// The buttons and counts follow each poll of the download status.
TEST_F(DownloadWidgetTest, ButtonsAndCountsFollowTheStatus) {
  TheConfig->SetUserPurchasedTracksSince(0);
  DownloadWidget tab(nullptr);
  auto* status = tab.findChild<StatusWidget*>("ui_downloadStatus");
  auto* all = tab.findChild<QLabel*>("ui_allCountLabel");
  auto* purchased = tab.findChild<QLabel*>("ui_purchasedCountLabel");
  // Calls updateStatus directly instead of waiting for a poll; counts get a thousands separator,
  // so 1234 reads "1,234 songs".
  status->updateStatus();
  EXPECT_EQ(all->text(), "1,234 songs");
  EXPECT_EQ(purchased->text(), "0 songs");
  EXPECT_TRUE(tab.findChild<QWidget*>("ui_downloadAllButtons")->isEnabled());
  // With no purchases, the manual purchased button is disabled.
  EXPECT_FALSE(tab.findChild<QWidget*>("ui_downloadPurchasedManual")->isEnabled());

  TheConfig->SetUserPurchasedTracksSince(12);
  TheConfig->SetDownloadMusic(true);
  TheConfig->SetMusicTotalFilesToDownload(40);
  TheConfig->SetMusicFilesDownloaded(10);
  // A running download of 10 of 40 files disables both the all-downloads buttons and the manual
  // purchased button.
  status->updateStatus();
  EXPECT_FALSE(tab.findChild<QWidget*>("ui_downloadAllButtons")->isEnabled());
  EXPECT_FALSE(tab.findChild<QWidget*>("ui_downloadPurchasedManual")->isEnabled());
  TheConfig->SetDownloadMusic(false);
  status->updateStatus();
  // Once the download stops, the 12 purchases enable the manual button again and show as "12
  // songs".
  EXPECT_TRUE(tab.findChild<QWidget*>("ui_downloadPurchasedManual")->isEnabled());
  EXPECT_EQ(purchased->text(), "12 songs");
}

}  // namespace
