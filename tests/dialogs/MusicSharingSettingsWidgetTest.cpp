/*
 * Tests MusicSharingSettingsWidget against the engine's configuration. It checks which of the two
 * visible radio buttons the stored sharing source selects, how inputDone follows the folder list
 * and the buttons, and that verifyInput stores only a usable choice and otherwise warns and leaves
 * the configuration untouched. Paths and StoredFolders, from the path list support, set and read
 * the shared folder list; SetUp creates ~/Music and the folders a and b.
 */
#include "app/dialogs/MusicSharingSettingsWidget.h"
#include "app/dialogs/SelectFoldersWidget.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/dialogs/PathLists.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MusicSharingSettingsWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    QApplication::setApplicationDisplayName("Brellow");
    _music = QDir::homePath() + "/Music";
    QDir().mkpath(_music);
    QDir().mkpath(QString::fromStdString(_folder.File("a")));
    QDir().mkpath(QString::fromStdString(_folder.File("b")));
  }

  static QRadioButton* Radio(QWidget& widget, const char* name) { return widget.findChild<QRadioButton*>(name); }
  static SelectFoldersWidget* List(QWidget& widget) {
    return widget.findChild<SelectFoldersWidget*>("ui_selectFolders");
  }

  QString _music;
  TempFolder _folder;
};

// The stored source chooses the button; only the two folder choices are
// offered, and building the widget says nothing.
TEST_F(MusicSharingSettingsWidgetTest, StoredSourceChoosesTheButton) {
  TheConfig->SetSharedMusicFolders(Paths({_folder.File("a")}));
  const struct {
    int source;
    bool otherFolders;
  } cases[] = {{-1, false}, {1, false}, {4, false}, {0, true}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TheConfig->SetMusicFilesSharing(c.source);
    MusicSharingSettingsWidget widget(nullptr, false);
    EXPECT_EQ(Radio(widget, "ui_selectFoldersButton")->isChecked(), c.otherFolders);
    EXPECT_EQ(Radio(widget, "ui_shareMyMusicButton")->isChecked(), !c.otherFolders);
    EXPECT_EQ(List(widget)->isHidden(), !c.otherFolders);
    EXPECT_TRUE(Radio(widget, "ui_shareITunesButton")->isHidden());
    EXPECT_TRUE(Radio(widget, "ui_shareWmpButton")->isHidden());
    EXPECT_EQ(List(widget)->folders(), QStringList(QString::fromStdString(_folder.File("a"))));
    EXPECT_EQ(widget.selectedSharingType(), c.otherFolders ? 0 : 4);
  }
}

// Other folders are usable while the list holds one; the buttons and the
// list's changes report it.
TEST_F(MusicSharingSettingsWidgetTest, InputDoneFollowsTheList) {
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetSharedMusicFolders(Paths({_folder.File("a")}));
  MusicSharingSettingsWidget widget(nullptr, false);
  QSignalSpy done(&widget, &MusicSharingSettingsWidget::inputDone);
  widget.show();
  SelectFoldersWidget* list = List(widget);
  auto* view = list->findChild<QAbstractItemView*>("ui_folderList");
  view->selectAll();
  // Removing the only folder emits inputDone(false) once.
  list->findChild<QPushButton*>("ui_removeFolderButton")->click();
  ASSERT_EQ(done.size(), 1);
  EXPECT_FALSE(done.takeFirst()[0].toBool());
  // Calls the slot by name to add folder b without a file dialog, which emits inputDone(true).
  QMetaObject::invokeMethod(list, "processPathsAndAddToList",
                            Q_ARG(QStringList, QStringList(QString::fromStdString(_folder.File("b")))));
  ASSERT_EQ(done.size(), 1);
  EXPECT_TRUE(done.takeFirst()[0].toBool());
  Radio(widget, "ui_shareMyMusicButton")->click();
  // Switching to My Music reports usable input and hides the list.
  EXPECT_TRUE(done.takeFirst()[0].toBool());
  EXPECT_TRUE(list->isHidden());
}

// The choice is stored only when its folders are there.
TEST_F(MusicSharingSettingsWidgetTest, VerifyInputStoresOnlyUsableChoices) {
  {
    SCOPED_TRACE("My Music");
    TheConfig->SetMusicFilesSharing(-1);
    TheConfig->SetSharedMusicFolders({});
    MusicSharingSettingsWidget widget(nullptr, false);
    // An unknown source with no folders saves as My Music: type 4 and ~/Music as the only shared
    // folder.
    EXPECT_TRUE(widget.verifyInput());
    EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 4);
    EXPECT_EQ(StoredFolders(), std::vector<std::string>({_music.toStdString()}));
  }
  const struct {
    const char* name;
    int source;
    std::vector<std::string> folders;
    bool removeMusic;
    std::string warning;
  } refused[] = {
      {"a folder gone", 0, {_folder.File("a"), _folder.File("gone")}, false,
       "Brellow|Selected folder(s) not found. Please choose at least one folder to share.|OK"},
      {"no Music folder", 4, {}, true,
       "Brellow|Default music folder not found. Please choose at least one folder to share.|OK"},
      {"no folder", 0, {}, false, "Brellow|Please choose at least one folder to share.|OK"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ExpectedErrors expected("Music folder path does not exist");
    // The Music folder is removed here and is never recreated, so later cases run without it.
    if (c.removeMusic) QDir(_music).removeRecursively();
    TheConfig->SetMusicFilesSharing(c.source);
    TheConfig->SetSharedMusicFolders(Paths(c.folders));
    MusicSharingSettingsWidget widget(nullptr, false);
    // The configuration changes after construction, so unchanged values after a refusal prove
    // verifyInput wrote nothing.
    TheConfig->SetSharedMusicFolders(Paths({"/before"}));
    TheConfig->SetMusicFilesSharing(1);
    auto seen = std::make_shared<std::string>();
    // The answer is posted before verifyInput, which blocks in the warning box.
    AnswerNextMessageBox(seen);
    EXPECT_FALSE(widget.verifyInput());
    EXPECT_EQ(*seen, c.warning);
    EXPECT_EQ(StoredFolders(), std::vector<std::string>({"/before"}));
    EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 1);
  }
}

}  // namespace
