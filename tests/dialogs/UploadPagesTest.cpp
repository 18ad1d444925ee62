/*
 * Tests for the two upload option pages: the folder page and the media-player page. SetUp starts
 * the engine for status, creates real Old and New folders and stores only Old. Tests feed the
 * pages an UploadStatus after SetSelection sets the counts it reports. They change the pages by
 * adding folders through the inner SelectFoldersWidget, clicking radios and ticking playlist rows.
 * Effects are read from countChanged and enableApply spies, the stored configuration and the
 * engine requests that EngineSignalRecorder captures.
 */
#include "app/dialogs/OptionsAddMoreFolders.h"
#include "app/dialogs/OptionsAddMorePlayer.h"
#include "app/dialogs/PlaylistSelectionWidget.h"
#include "app/dialogs/PlaylistSelectionWidgetModel.h"
#include "app/dialogs/SelectFoldersWidget.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/dialogs/EngineSignalRecorder.h"
#include "tests/dialogs/PathLists.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/StatusTestSupport.h"

#include <QDir>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class UploadPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngineForStatus();
    QApplication::setApplicationDisplayName("Brellow");
    // Both folders must exist on disk, because apply refuses a listed folder that is missing.
    for (const char* name : {"Old", "New"}) QDir().mkpath(QString::fromStdString(_folder.File(name)));
    // The folders page starts browsing there.
    QDir().mkpath(QDir::homePath() + "/Music");
    TheConfig->SetSharedMusicFolders(Paths({_folder.File("Old")}));
    TheConfig->SetMusicFileUnscannedEstimate(0);
    // Every test starts from SetSelection(0, 0); tests call SetSelection again before building the
    // UploadStatus they pass to a page.
    SetSelection(0, 0);
  }

  static void AddFolder(OptionsAddMoreFolders& page, const std::string& folder) {
    // The folder page's list is reached by object name and fed through the same invokable slot the
    // widget tests use; the invoke's result is not checked here.
    auto* list = page.findChild<SelectFoldersWidget*>("ui_selectFoldersWidget");
    QMetaObject::invokeMethod(list, "processPathsAndAddToList",
                              Q_ARG(QStringList, QStringList(QString::fromStdString(folder))));
  }

  TempFolder _folder;
  EngineSignalRecorder _engine;
};

// The folders page applies its list with the estimate of the new songs and
// knows when the list differs from the stored one, whatever the order.
TEST_F(UploadPagesTest, FoldersPageAppliesNewFolders) {
  OptionsAddMoreFolders page(nullptr);
  QSignalSpy counts(&page, &OptionsAddMoreWidget::countChanged);
  QSignalSpy enable(&page, &OptionsAddMoreWidget::enableApply);
  EXPECT_FALSE(page.hasUnappliedChanges());
  // A count of 0 is re-emitted as countChanged(0) but enables nothing.
  page.processCountChanged(0);
  EXPECT_EQ(counts.takeLast()[0].toInt(), 0);
  EXPECT_EQ(enable.size(), 0);

  // New counts 120 and Old 30; with only Old listed, the page reports 30 and enables apply.
  SetSelection(120, 150, {{_folder.File("New"), 120}, {_folder.File("Old"), 30}});
  UploadStatus status;
  page.updateFromStatus(status);
  EXPECT_EQ(counts.takeLast()[0].toInt(), 30);
  EXPECT_EQ(enable.takeLast()[0].toBool(), true);

  AddFolder(page, _folder.File("New"));
  EXPECT_TRUE(page.hasUnappliedChanges());
  // Adding New raises the page's count to 120 + 30 = 150.
  EXPECT_EQ(counts.takeLast()[0].toInt(), 150);
  page.apply();
  // Apply stores 120 as the unscanned estimate, the songs of the folder not stored before. It
  // stores the folders sorted as New, Old and sends the engine one "unselected" request.
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 120);
  EXPECT_EQ(StoredFolders(), std::vector<std::string>({_folder.File("New"), _folder.File("Old")}));
  EXPECT_EQ(_engine.Take(), std::vector<std::string>({"unselected"}));
  EXPECT_FALSE(page.hasUnappliedChanges());
}

// A listed folder gone from the disk stops the apply: nothing is stored,
// the engine hears nothing and the user is told which folder.
TEST_F(UploadPagesTest, FoldersPageRefusesAMissingFolder) {
  OptionsAddMoreFolders page(nullptr);
  AddFolder(page, _folder.File("New"));
  // Old goes from the disk after the list is built, so the check at apply time, not at add time,
  // must catch it.
  QDir(QString::fromStdString(_folder.File("Old"))).removeRecursively();
  auto seen = std::make_shared<std::string>();
  AnswerNextMessageBox(seen);
  page.apply();
  EXPECT_EQ(*seen, "Brellow|The folder " + _folder.File("Old") +
                       " could not be found. Remove it from the list, then upload again.|OK");
  // The stored list keeps only the original Old; nothing from the refused apply is written.
  EXPECT_EQ(StoredFolders(), std::vector<std::string>({_folder.File("Old")}));
  EXPECT_TRUE(_engine.Take().empty());
}

// The player page: radios follow the counts, the playlist table shows and
// moves the count only while chosen, and apply asks the engine and clears
// the choice.
TEST_F(UploadPagesTest, PlayerPageChoosesWhatToUpload) {
  // Two parsed playlists with counts 4 and 6, filtering on and only p-quiet selected.
  TheConfig->SetMusicFilesSharing(2);
  TheConfig->SetParsedPlaylistNames(Paths({"Road", "Quiet"}));
  TheConfig->SetParsedPlaylistExternalIds(Paths({"p-road", "p-quiet"}));
  TheConfig->SetParsedPlaylistCounts({4, 6});
  TheConfig->SetPlaylistFiltering(true);
  TheConfig->SetSelectedPlaylists(Paths({"p-quiet"}));
  OptionsAddMorePlayer page(nullptr);
  page.show();
  QSignalSpy counts(&page, &OptionsAddMoreWidget::countChanged);
  QSignalSpy enable(&page, &OptionsAddMoreWidget::enableApply);
  auto* newSongs = page.findChild<QRadioButton*>("ui_newSongsRadio");
  auto* unselected = page.findChild<QRadioButton*>("ui_unselectedRadio");
  auto* byPlaylist = page.findChild<QRadioButton*>("ui_playlistRadio");
  auto* playlists = page.findChild<PlaylistSelectionWidget*>("ui_playlistSelection");
  EXPECT_TRUE(playlists->isHidden());

  // The status reports 0 new songs, 9 unselected, and per playlist 3 for p-road and 5 for p-quiet;
  // with 0 new songs the new-songs radio is disabled.
  SetSelection(0, 9, {}, {{"p-road", 3}, {"p-quiet", 5}});
  UploadStatus status;
  page.updateFromStatus(status);
  EXPECT_FALSE(newSongs->isEnabled());
  EXPECT_TRUE(unselected->isEnabled());
  EXPECT_EQ(counts.takeLast()[0].toInt(), 0);

  unselected->click();
  EXPECT_TRUE(enable.takeLast()[0].toBool());
  EXPECT_EQ(counts.takeLast()[0].toInt(), 9);
  byPlaylist->click();
  EXPECT_FALSE(playlists->isHidden());
  // Choosing by playlist shows the table and counts the selected p-quiet: 5.
  EXPECT_EQ(counts.takeLast()[0].toInt(), 5);
  PlaylistSelectionWidgetModel* model = playlists->model();
  model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
  // Ticking row 1 adds 3, giving 8.
  EXPECT_EQ(counts.takeLast()[0].toInt(), 8);
  unselected->click();
  EXPECT_TRUE(playlists->isHidden());
  counts.clear();
  model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
  // While the table is hidden, unticking the row emits no count.
  EXPECT_EQ(counts.size(), 0);

  // Apply sends "unselected" and clears the radio choice.
  page.apply();
  EXPECT_EQ(_engine.Take(), std::vector<std::string>({"unselected"}));
  EXPECT_FALSE(unselected->isChecked());

  byPlaylist->click();
  page.apply();
  // Only p-quiet is requested, since the extra tick was undone; it is also what stays stored as
  // the selected playlists.
  EXPECT_EQ(_engine.Take(), std::vector<std::string>({"playlists:p-quiet"}));
  EXPECT_FALSE(byPlaylist->isChecked());
  EXPECT_TRUE(playlists->isHidden());
  QelFilePathList stored;
  TheConfig->GetSelectedPlaylists(stored);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_STREQ(stored[0].GetBytes(), "p-quiet");

  page.apply();
  // With no radio chosen, apply sends the engine nothing.
  EXPECT_TRUE(_engine.Take().empty());
}

}  // namespace
