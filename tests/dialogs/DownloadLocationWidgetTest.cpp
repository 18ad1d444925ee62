/*
 * Tests DownloadLocationWidget against the configuration of a started engine process. It checks
 * which radio button shows the stored location, what save writes for purchased and all downloads,
 * the warning box when the Music folder is gone, and the folder dialog behind the select-folder
 * button. SetUp resets every download key and creates and stores ~/Music, so each test starts with
 * a usable Music folder. Message boxes and dialogs are answered by timers posted before the call
 * that opens them.
 */
#include "app/dialogs/DownloadLocationWidget.h"
#include "app/ui/DownloadLocation.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

QelUtf8String Utf8(const std::string& text) { return QelUtf8String(text.c_str()); }

// Calls any ConfigManager string getter through a member pointer on TheConfig, so one helper can
// read any of the path keys.
std::string Stored(void (ConfigManager::*get)(QelUtf8String&)) {
  QelUtf8String value;
  (TheConfig->*get)(value);
  return value.GetBytes();
}

class DownloadLocationWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine must be initialised before TheConfig is touched.
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    QApplication::setApplicationDisplayName("Brellow");
    TheConfig->SetiTunesMusicFolderPath(Utf8(""));
    TheConfig->SetDownloadAllLocation(0);
    TheConfig->SetDownloadPurchasedLocation(0);
    TheConfig->SetDownloadAllLastPath(Utf8(""));
    TheConfig->SetDownloadPurchasedLastPath(Utf8(""));
    TheConfig->SetDownloadPurchasedAuto(false);
    _music = QDir::homePath() + "/Music";
    QDir().mkpath(_music);
    TheConfig->SetMyMusicFolder(Utf8(_music.toStdString()));
  }

  static QRadioButton* Radio(QWidget& widget, const char* name) { return widget.findChild<QRadioButton*>(name); }
  // Returns the name of the first checked button among the three, or "none" when none is checked.
  static std::string Checked(QWidget& widget) {
    for (const char* name : {"ui_iTunesRadio", "ui_musicFolderRadio", "ui_selectFolderRadio"}) {
      if (Radio(widget, name)->isChecked()) return name;
    }
    return "none";
  }

  QString _music;
  TempFolder _folder;
};

// The buttons show the stored choice of the widget's kind.
TEST_F(DownloadLocationWidgetTest, ButtonsFollowTheStoredChoice) {
  const struct {
    int kind;
    std::string iTunesPath;
    const char* checked;
  } cases[] = {
      {0, "", "ui_musicFolderRadio"},        {0, "/media/iTunes", "ui_iTunesRadio"},
      {1, "/media/iTunes", "ui_iTunesRadio"}, {1, "", "ui_musicFolderRadio"},
      {2, "/media/iTunes", "ui_musicFolderRadio"}, {3, "", "ui_selectFolderRadio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.iTunesPath);
    TheConfig->SetiTunesMusicFolderPath(Utf8(c.iTunesPath));
    TheConfig->SetDownloadPurchasedLocation(c.kind);
    DownloadLocationWidget widget(nullptr, false);
    // With purchases only, the widget reads the purchased keys, which is why the loop sets
    // DownloadPurchasedLocation.
    widget.setPurchasesOnly(true);
    EXPECT_EQ(Checked(widget), c.checked);
    EXPECT_EQ(Radio(widget, "ui_iTunesRadio")->isHidden(), c.iTunesPath.empty());
  }
  ExpectedErrors expected("Unknown download location: 9");
  // An unknown stored kind logs an error, which ExpectedErrors accepts, and leaves every button
  // unchecked.
  TheConfig->SetDownloadAllLocation(9);
  DownloadLocationWidget widget(nullptr, false);
  EXPECT_EQ(Checked(widget), "none");
}

// Save stores only its own kind, a folder chosen once stays offered, and
// a missing Music folder is refused with a warning.
TEST_F(DownloadLocationWidgetTest, SaveStoresItsOwnKind) {
  TheConfig->SetDownloadPurchasedLastPath(Utf8("/srv/purchased"));
  DownloadLocationWidget widget(nullptr, true);
  widget.setPurchasesOnly(true);
  // The button shows only the folder's last component, and the tool tip carries the full path.
  EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->text().toStdString(), "Selected folder: purchased - ");
  EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->toolTip().toStdString(), "Selected folder: /srv/purchased");
  Radio(widget, "ui_selectFolderRadio")->setChecked(true);
  // save(false) writes only the purchased keys, including the auto flag given to the constructor;
  // the all-downloads kind and path stay at their defaults.
  EXPECT_TRUE(widget.save(false));
  EXPECT_EQ(TheConfig->GetDownloadPurchasedLocation(), 3);
  EXPECT_TRUE(TheConfig->GetDownloadPurchasedAuto());
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 0);
  EXPECT_EQ(Stored(&ConfigManager::GetDownloadAllLastPath), "");

  // save(true) also stores the choice under the all-downloads keys, copying the purchased folder
  // path there.
  EXPECT_TRUE(widget.save(true));
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 3);
  EXPECT_EQ(Stored(&ConfigManager::GetDownloadAllLastPath), "/srv/purchased");

  QDir(_music).removeRecursively();
  ExpectedErrors expected("Music folder path does not exist");
  Radio(widget, "ui_musicFolderRadio")->setChecked(true);
  auto seen = std::make_shared<std::string>();
  // The answer must be posted before save, because save blocks inside the modal box until it is
  // answered.
  AnswerNextMessageBox(seen);
  EXPECT_FALSE(widget.save(false));
  EXPECT_EQ(*seen, "Brellow|Couldn't find the Music folder.  Please select another option.|OK");
  // The refused save leaves the stored purchased choice unchanged.
  EXPECT_EQ(TheConfig->GetDownloadPurchasedLocation(), 3);
}

// A Music folder made after the start, which start-up could not store, is
// where a download of the Music folder choice goes once it is saved.
TEST_F(DownloadLocationWidgetTest, AMusicFolderMadeAfterTheStartIsTheDownloadsFolder) {
  QDir(_music).removeRecursively();
  TheConfig->SetMyMusicFolder(Utf8(""));
  DownloadLocationWidget widget(nullptr, false);
  Radio(widget, "ui_musicFolderRadio")->setChecked(true);
  // The folder is made after the widget is built but before save, and save still stores the Music
  // choice, which then resolves to this folder.
  QDir().mkpath(_music);
  EXPECT_TRUE(widget.save(false));
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), DownloadLocation::kMusicFolder);
  EXPECT_EQ(DownloadLocation::getComputedDownloadLocation(false), _music);
}

// "I'll select a folder" asks for a folder; a cancelled dialog brings the
// stored choice back, a chosen one is shown with a Change link.
TEST_F(DownloadLocationWidgetTest, SelectingAFolderBrowses) {
  // Kind 2 starts on the Music button, so the change link is hidden and the select button has its
  // plain label.
  TheConfig->SetDownloadAllLocation(2);
  DownloadLocationWidget widget(nullptr, false);
  widget.show();
  auto* change = widget.findChild<QLabel*>("ui_changeLocationLabel");
  EXPECT_TRUE(change->isHidden());
  EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->text(), "I'll select a folder");

  auto shown = std::make_shared<bool>(false);
  // An empty folder cancels the dialog, which puts the check back on the previously stored Music
  // button.
  AnswerNextFolderDialog(QString(), shown);
  Radio(widget, "ui_selectFolderRadio")->click();
  EXPECT_TRUE(*shown);
  EXPECT_EQ(Checked(widget), "ui_musicFolderRadio");

  const QString target = QString::fromStdString(_folder.File("Downloads"));
  QDir().mkpath(target);
  *shown = false;
  AnswerNextFolderDialog(target, shown);
  Radio(widget, "ui_selectFolderRadio")->click();
  EXPECT_TRUE(*shown);
  EXPECT_EQ(Checked(widget), "ui_selectFolderRadio");
  // An accepted folder checks the select button, shows the folder's last component and reveals the
  // Change link.
  EXPECT_EQ(Radio(widget, "ui_selectFolderRadio")->text(), "Selected folder: Downloads - ");
  EXPECT_FALSE(change->isHidden());

  // With a folder chosen, the button opens no dialog.
  *shown = false;
  Radio(widget, "ui_musicFolderRadio")->click();
  Radio(widget, "ui_selectFolderRadio")->click();
  // Runs whatever the two clicks queued before checking that no dialog was shown.
  QApplication::processEvents();
  EXPECT_FALSE(*shown);
  EXPECT_TRUE(widget.save(false));
  EXPECT_EQ(Stored(&ConfigManager::GetDownloadAllLastPath), target.toStdString());
  EXPECT_EQ(DownloadLocation::getComputedDownloadLocation(false), target);
}

}  // namespace
