/*
 * Tests for SelectFoldersWidget. Each test runs against a started engine process and resets the
 * shared configuration in SetUp. It builds a shown widget over a list of folders and then drives
 * it through its invokable processPathsAndAddToList slot, synthetic drag-and-drop events on the
 * list view, the Remove button and engine count maps. Results are read back through folders(), the
 * view model's cells and signal spies on changed and countChanged. A per-test temporary folder
 * holds the real directories and song files that the drop and count cases need.
 */
#include "app/dialogs/DropFileWidget.h"
#include "app/dialogs/SelectFoldersWidget.h"
#include "tests/dialogs/PathLists.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes a 4096-byte file of 'x' at path, truncating any earlier one; the temporary stream closes
// at the end of the statement, so the file is complete before the next line runs.
void Song(const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); }

class SelectFoldersWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body, so no test touches TheConfig without an
    // initialised engine.
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    // Every test starts with no stored folders; the limit of 50000 with 0 songs in the locker is
    // why the space label first reads "Remaining space: 50,000 songs".
    TheConfig->SetSharedMusicFolders({});
    TheConfig->SetLockerTrackLimit(50000);
    TheConfig->SetUserSongsInLocker(0);
  }

  // A widget over `folders`, counting nothing unless asked.
  std::unique_ptr<SelectFoldersWidget> Make(const std::vector<std::string>& folders, bool countNow = false) {
    std::unique_ptr<SelectFoldersWidget> widget(new SelectFoldersWidget(nullptr));
    widget->initialize(Paths(folders), "/", false, countNow);
    widget->show();
    return widget;
  }

  static void Add(SelectFoldersWidget& widget, const QStringList& paths) {
    // The slot is reached by name through the meta-object; a failed ASSERT here returns only from
    // this helper, and the calling test goes on.
    ASSERT_TRUE(QMetaObject::invokeMethod(&widget, "processPathsAndAddToList", Q_ARG(QStringList, paths)));
  }
  // Converts folders() into std::string values so EXPECT_EQ can compare them with the case tables'
  // vectors.
  static std::vector<std::string> Listed(SelectFoldersWidget& widget) {
    std::vector<std::string> listed;
    for (const QString& folder : widget.folders()) listed.push_back(folder.toStdString());
    return listed;
  }
  static DropFileWidget* View(SelectFoldersWidget& widget) {
    return widget.findChild<DropFileWidget*>("ui_folderList");
  }
  // Column 0 shows the folder's name with its full path as tooltip, and column 1 shows its count
  // label, as CountsFromCounterAndEngine checks.
  static QString Cell(SelectFoldersWidget& widget, int row, int column, int role = Qt::DisplayRole) {
    QAbstractItemModel* model = View(widget)->model();
    return model->data(model->index(row, column), role).toString();
  }
  // Pumps events in slices of up to 20 ms until done() holds or 30 s pass; a timeout fails nothing
  // itself, and the assertion that follows reports it.
  static void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // Per-test scratch directory; File(name) gives a path inside it.
  TempFolder _folder;
};

// New folders are merged, duplicates and folders inside listed ones pruned
// against every folder kept, and the list ordered by folder name.
TEST_F(SelectFoldersWidgetTest, AddingPrunesAndSortsByName) {
  // Each case lists the starting folders, the paths added in one call and the expected list
  // afterwards. In the sibling case "/a/b c" sorts between "/a/b" and "/a/b/c" because ' ' comes
  // before '/', so the nested folder must be checked against more than its neighbour. In "by
  // folder name" the order Alpha, Mid, Zed follows the last path component, not /x, /y, /z.
  const struct {
    const char* name;
    std::vector<std::string> listed;
    QStringList added;
    std::vector<std::string> result;
  } cases[] = {
      {"outer replaces inner", {"/home/u/Music/Rock"}, {"/home/u/Music"}, {"/home/u/Music"}},
      {"inner is dropped", {"/home/u/Music"}, {"/home/u/Music/Rock"}, {"/home/u/Music"}},
      {"duplicate kept once", {"/home/u/Music"}, {"/home/u/Music"}, {"/home/u/Music"}},
      {"shared prefix without slash", {"/home/u/Music"}, {"/home/u/Music2"}, {"/home/u/Music", "/home/u/Music2"}},
      {"case matters", {"/home/u/Music"}, {"/home/u/music"}, {"/home/u/Music", "/home/u/music"}},
      {"a sibling between cannot shield a nested folder", {"/a/b", "/a/b c"}, {"/a/b/c"}, {"/a/b", "/a/b c"}},
      {"by folder name", {"/y/Alpha"}, {"/x/Zed", "/z/Mid"}, {"/y/Alpha", "/z/Mid", "/x/Zed"}},
      {"the file system's root holds everything", {"/a/b", "/z"}, {"/"}, {"/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto widget = Make(c.listed);
    // The spy starts after Make, so only the add is counted; even the duplicate case must emit
    // changed exactly once.
    QSignalSpy changed(widget.get(), &SelectFoldersWidget::changed);
    Add(*widget, c.added);
    EXPECT_EQ(Listed(*widget), c.result);
    EXPECT_EQ(changed.size(), 1);
    // When the first added path survives, the view's current row must be that folder; in "inner is
    // dropped" indexOf gives -1 and the check is skipped.
    const int row = widget->folders().indexOf(c.added.first());
    if (row >= 0) {
      EXPECT_EQ(View(*widget)->currentIndex().row(), row);
    }
  }
}

// Only local folders are taken from a drop; files, remote addresses and
// missing paths are passed over, and a drop of nothing usable says nothing.
TEST_F(SelectFoldersWidgetTest, DropsTakeLocalFoldersOnly) {
  const std::string one = _folder.File("One");
  const std::string two = _folder.File("Two");
  QDir().mkpath(QString::fromStdString(one));
  QDir().mkpath(QString::fromStdString(two));
  Song(_folder.File("song.mp3"));
  auto widget = Make({});
  QSignalSpy changed(widget.get(), &SelectFoldersWidget::changed);
  QSignalSpy dropped(View(*widget), &DropFileWidget::itemsDropped);

  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // Qt hands a drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously to the viewport; the entry must be accepted, or the drop
    // that follows would not be taken.
    QCoreApplication::sendEvent(View(*widget)->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View(*widget)->viewport(), &event);
    // The drop is accepted even when nothing in it is usable, as in the first drop below.
    EXPECT_TRUE(event.isAccepted());
  };
  // A file, a remote sftp address and a nonexistent local path: none is a local folder, so neither
  // itemsDropped nor changed fires.
  drop({QUrl::fromLocalFile(QString::fromStdString(_folder.File("song.mp3"))),
        QUrl("sftp://example.invalid/home/u/Music"), QUrl::fromLocalFile(QString::fromStdString(_folder.File("gone")))});
  EXPECT_EQ(dropped.size(), 0);
  EXPECT_EQ(changed.size(), 0);
  EXPECT_TRUE(widget->folders().isEmpty());

  // Two, a file and One with a trailing slash: itemsDropped carries the two folders in drop order
  // as canonical paths without the slash, while folders() holds them sorted by name.
  drop({QUrl::fromLocalFile(QString::fromStdString(two)),
        QUrl::fromLocalFile(QString::fromStdString(_folder.File("song.mp3"))),
        QUrl::fromLocalFile(QString::fromStdString(one + "/"))});
  ASSERT_EQ(dropped.size(), 1);
  // Expected paths are canonicalised because the temporary folder's path may pass through a
  // symbolic link.
  const QString canonical = QDir(QString::fromStdString(_folder.Path())).canonicalPath();
  EXPECT_EQ(dropped[0][0].toStringList(), QStringList({canonical + "/Two", canonical + "/One"}));
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(widget->folders(), QStringList({canonical + "/One", canonical + "/Two"}));
}

// A removal takes effect on the stored folders at once; pressing Remove
// with nothing selected still reports a change.
TEST_F(SelectFoldersWidgetTest, RemovalStoresAtOnce) {
  // Stored and listed folders match, so a removal that skipped storage would show in
  // StoredFolders().
  TheConfig->SetSharedMusicFolders(Paths({"/m/a", "/m/b", "/m/c", "/m/d"}));
  auto widget = Make({"/m/a", "/m/b", "/m/c", "/m/d"});
  QSignalSpy changed(widget.get(), &SelectFoldersWidget::changed);
  auto* remove = widget->findChild<QPushButton*>("ui_removeFolderButton");

  // With no selection the click still emits changed once and removes nothing.
  remove->click();
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(Listed(*widget).size(), 4u);

  QItemSelectionModel* selection = View(*widget)->selectionModel();
  // Rows 0, 2 and 3 of the name-sorted list are /m/a, /m/c and /m/d, leaving only /m/b both listed
  // and stored.
  for (int row : {0, 2, 3}) {
    selection->select(View(*widget)->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  remove->click();
  EXPECT_EQ(changed.size(), 2);
  EXPECT_EQ(Listed(*widget), std::vector<std::string>({"/m/b"}));
  EXPECT_EQ(StoredFolders(), std::vector<std::string>({"/m/b"}));
}

// A new folder reads "Scanning..." until the quick counter's result; the
// engine's counts replace a label only when it differs, and folders the
// engine does not know are counted.
TEST_F(SelectFoldersWidgetTest, CountsFromCounterAndEngine) {
  const std::string songs = _folder.File("Songs");
  QDir().mkpath(QString::fromStdString(songs + "/deeper"));
  Song(songs + "/a.mp3");
  Song(songs + "/deeper/b.flac");
  const std::string known = _folder.File("Known");
  QDir().mkpath(QString::fromStdString(known));
  // Known is empty and listed from the start; its row shows "Scanning..." even though Make does
  // not ask for counting.
  auto widget = Make({known});
  QSignalSpy counts(widget.get(), &SelectFoldersWidget::countChanged);
  auto* space = widget->findChild<QLabel*>("ui_remainingSpaceLabel");
  EXPECT_EQ(space->text().toStdString(), "Remaining space: 50,000 songs");
  EXPECT_EQ(Cell(*widget, 0, 1), "Scanning...");

  Add(*widget, {QString::fromStdString(songs)});
  const int row = widget->folders().indexOf(QString::fromStdString(songs));
  EXPECT_EQ(Cell(*widget, row, 1), "Scanning...");
  EXPECT_EQ(Cell(*widget, row, 0), "Songs");
  EXPECT_EQ(Cell(*widget, row, 0, Qt::ToolTipRole).toStdString(), songs);
  WaitFor([&] { return Cell(*widget, row, 1) != "Scanning..."; });
  // Both files count, including deeper/b.flac, so the quick count is recursive; remaining space
  // drops from 50,000 to 49,998.
  EXPECT_EQ(Cell(*widget, row, 1), "2 songs");
  EXPECT_EQ(counts.last()[0].toInt(), 2);
  EXPECT_EQ(space->text().toStdString(), "Remaining space: 49,998 songs");

  // Known gets "1,200 new songs" with 1200, which replaces its label. Songs gets "2 songs" with 7,
  // a label equal to the current one, so its count stays 2 and the total is 1200 + 2 = 1202.
  UploadStatus::LabelMap engine;
  engine[known] = UploadStatus::LabelCount{"1,200 new songs", 1200};
  engine[songs] = UploadStatus::LabelCount{"2 songs", 7};
  widget->updateFolderCounts(engine);
  EXPECT_EQ(Cell(*widget, widget->folders().indexOf(QString::fromStdString(known)), 1), "1,200 new songs");
  // An equal label keeps the known count.
  EXPECT_EQ(counts.last()[0].toInt(), 1202);

  // With Known stored, only Songs is new, so the new-folder count is its 2 and not 1202.
  TheConfig->SetSharedMusicFolders(Paths({known}));
  EXPECT_EQ(widget->getNewFolderSongCount(), 2);
}

// The listed folders as stored: a folder gone from the disk stops the list.
TEST_F(SelectFoldersWidgetTest, GetFoldersStopsAtAMissingFolder) {
  const std::string here = _folder.File("here");
  QDir().mkpath(QString::fromStdString(here));
  auto widget = Make({here, _folder.File("gone"), _folder.Path()});
  QelFilePathList folders;
  // getFolders returns false and fills folders only with the listed folders before the missing
  // one, here just "here".
  EXPECT_FALSE(widget->getFolders(folders));
  EXPECT_EQ(Texts(folders), std::vector<std::string>({here}));
}

}  // namespace
