/*
 * Tests PlaylistSelectionWidgetModel and PlaylistSelectionWidget against four playlists stored in
 * TheConfig, whose names, ids and counts line up by position, two of them selected and filtering
 * on. The model is built from the configuration and a starting selection, and it is read back
 * through Rows as "+name count" strings. The tests cover sorting, ticks and the selected-song sum
 * signal, saving back to the configuration, uneven stored lists, and how the widget rebuilds its
 * model when an upload status carries new counts.
 */
#include "app/dialogs/PlaylistSelectionWidget.h"
#include "app/dialogs/PlaylistSelectionWidgetModel.h"
#include "tests/dialogs/PathLists.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/ui/StatusTestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PlaylistSelectionWidgetTest : public ::testing::Test {
 protected:
  // By position: beta/id-b has 5 songs, Alpha/id-a 3, gamma/id-g 7 and empty/id-e 0. Selecting
  // id-a and id-g ticks Alpha and gamma, for a sum of 3 + 7 = 10.
  void SetUp() override {
    StartEngineForStatus();
    TheConfig->SetMusicFilesSharing(2);
    TheConfig->SetParsedPlaylistNames(Paths({"beta", "Alpha", "gamma", "empty"}));
    TheConfig->SetParsedPlaylistExternalIds(Paths({"id-b", "id-a", "id-g", "id-e"}));
    TheConfig->SetParsedPlaylistCounts({5, 3, 7, 0});
    TheConfig->SetPlaylistFiltering(true);
    TheConfig->SetSelectedPlaylists(Paths({"id-a", "id-g"}));
    SetSelection(0, 0);
  }

  // Column 0 holds the tick, column 1 the name and column 2 the count text; a ticked row starts
  // with "+".
  static std::vector<std::string> Rows(const QAbstractItemModel& model) {
    std::vector<std::string> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
      const bool ticked = model.data(model.index(row, 0), Qt::CheckStateRole).toInt() == Qt::Checked;
      rows.push_back((ticked ? "+" : "-") + model.data(model.index(row, 1), Qt::DisplayRole).toString().toStdString() +
                     " " + model.data(model.index(row, 2), Qt::DisplayRole).toString().toStdString());
    }
    return rows;
  }
};

// Rows sorted regardless of case, ticked from the stored choice, empty
// playlists greyed yet tickable, ticks summed, and the choice stored only
// after a change.
TEST_F(PlaylistSelectionWidgetTest, ModelTicksSumsAndSavesAfterAChange) {
  // The third argument is the selection the model starts from.
  PlaylistSelectionWidgetModel model(nullptr, false, Paths({"id-a", "id-g"}));
  EXPECT_EQ(Rows(model), std::vector<std::string>({"+Alpha 3 songs", "-beta 5 songs", "-empty 0 songs", "+gamma 7 songs"}));
  EXPECT_EQ(model.getSelectedTrackCount(), 10);
  // After the case-blind sort, row 2 is "empty": its name and count are disabled, but its tick
  // column stays checkable.
  EXPECT_FALSE(model.flags(model.index(2, 1)) & Qt::ItemIsEnabled);
  EXPECT_FALSE(model.flags(model.index(2, 2)) & Qt::ItemIsEnabled);
  EXPECT_TRUE(model.flags(model.index(2, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEnabled);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Playlist name");

  // Saving with no change writes the same two ids back.
  model.saveSelection();
  EXPECT_EQ(Texts([] {
              QelFilePathList stored;
              TheConfig->GetSelectedPlaylists(stored);
              return stored;
            }()),
            std::vector<std::string>({"id-a", "id-g"}));

  QSignalSpy sums(&model, &PlaylistSelectionWidgetModel::selectedTrackCountChanged);
  const struct {
    int row;
    int state;
    int sum;
  } steps[] = {{1, Qt::Checked, 15}, {2, Qt::Checked, 15}, {0, Qt::PartiallyChecked, 15}, {3, Qt::Unchecked, 8}};
  for (const auto& step : steps) {
    EXPECT_TRUE(model.setData(model.index(step.row, 0), step.state, Qt::CheckStateRole));
    EXPECT_EQ(sums.takeLast()[0].toInt(), step.sum);
  }
  // Ticks are accepted only in column 0 and only for rows that exist.
  EXPECT_FALSE(model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(model.setData(model.index(9, 0), Qt::Unchecked, Qt::CheckStateRole));

  // Filtering is off before this save; the save stores the ticked ids in row order (Alpha, beta,
  // empty) and turns filtering back on.
  TheConfig->SetPlaylistFiltering(false);
  model.saveSelection();
  QelFilePathList stored;
  TheConfig->GetSelectedPlaylists(stored);
  EXPECT_EQ(Texts(stored), std::vector<std::string>({"id-a", "id-b", "id-e"}));
  EXPECT_TRUE(TheConfig->GetPlaylistFiltering());
}

TEST_F(PlaylistSelectionWidgetTest, PreferencesDecideTheRows) {
  {
    SCOPED_TRACE("no filtering: every playlist is chosen");
    TheConfig->SetPlaylistFiltering(false);
    PlaylistSelectionWidgetModel model(nullptr, false, {});
    // With filtering off, every playlist counts even with an empty starting selection: 5 + 3 + 7 +
    // 0 = 15.
    EXPECT_EQ(model.getSelectedTrackCount(), 15);
  }
  {
    SCOPED_TRACE("no playlists");
    TheConfig->SetParsedPlaylistNames({});
    TheConfig->SetParsedPlaylistExternalIds({});
    TheConfig->SetParsedPlaylistCounts({});
    PlaylistSelectionWidgetModel model(nullptr, false, {});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.getSelectedTrackCount(), 0);
    // selectAll on a model with no rows must simply do nothing.
    model.selectAll();
  }
  {
    SCOPED_TRACE("lists of unequal length");
    // With three names but two ids and two counts, each mismatch is logged once and rows are built
    // only for the first two names, both ticked from the selection.
    ExpectedErrors expected({"playlistNames.size() == playlistIds.size()", "playlistNames.size() == playlistCounts_"});
    TheConfig->SetParsedPlaylistNames(Paths({"one", "two", "three"}));
    TheConfig->SetParsedPlaylistExternalIds(Paths({"1", "2"}));
    TheConfig->SetParsedPlaylistCounts({4, 6});
    PlaylistSelectionWidgetModel model(nullptr, false, Paths({"1", "2"}));
    EXPECT_EQ(Rows(model), std::vector<std::string>({"+one 4 songs", "+two 6 songs"}));
    EXPECT_EQ(expected.Seen(), 2u);
  }
}

// A status with the same counts keeps the table; new counts rebuild it with
// the user's unsaved ticks, which a later save still stores.
TEST_F(PlaylistSelectionWidgetTest, StatusUpdatesRebuildOnlyOnNewCounts) {
  PlaylistSelectionWidget widget(nullptr);
  QSignalSpy sums(&widget, &PlaylistSelectionWidget::selectedTrackCountChanged);
  PlaylistSelectionWidgetModel* first = widget.model();
  first->setData(first->index(1, 0), Qt::Checked, Qt::CheckStateRole);

  UploadStatus same;
  // A status with unchanged counts keeps the same model, so the unsaved tick on beta (row 1)
  // survives.
  widget.updateFromStatus(same);
  EXPECT_EQ(widget.model(), first);

  // The new counts rebuild the model while keeping beta ticked; the sum becomes beta's 4 plus
  // gamma's 2, which is 6.
  SetSelection(4, 9, {}, {{"id-b", 4}, {"id-g", 2}});
  UploadStatus fresh;
  widget.updateFromStatus(fresh);
  ASSERT_NE(widget.model(), first);
  EXPECT_EQ(Rows(*widget.model()),
            std::vector<std::string>({"+Alpha 0 new songs", "+beta 4 songs", "-empty 0 songs", "+gamma 2 new songs"}));
  EXPECT_EQ(sums.last()[0].toInt(), 6);
  // The selected ids come back in row order and match what saveSelection then stores.
  EXPECT_EQ(widget.getSelectedPlaylistIds(), std::vector<std::string>({"id-a", "id-b", "id-g"}));
  widget.saveSelection();
  QelFilePathList stored;
  TheConfig->GetSelectedPlaylists(stored);
  EXPECT_EQ(Texts(stored), std::vector<std::string>({"id-a", "id-b", "id-g"}));
}

}  // namespace
