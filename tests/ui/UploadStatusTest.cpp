/*
 * Checks UploadStatus texts, progress and visibility from TheConfig counters and from the
 * selection and upload-track signals the engine emits. SetUp resets the counters. TearDown ends
 * every track AddTrack started, drains the general loop and publishes an empty selection, so state
 * held by the status model does not reach the next test. Each case sets the configuration first
 * and then builds a new UploadStatus.
 */
#include "Core/status/StatusData.h"
#include "app/ui/UploadStatus.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/ui/StatusTestSupport.h"

#include <QApplication>
#include <QFontMetrics>

#include <climits>

namespace {

// The width is large enough that no line wraps and no title is shortened in the exact-text checks.
const int kWide = 100000;

class UploadStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngineForStatus(); }
  // Track removals are drained before the selection reset, which drains again itself.
  void TearDown() override {
    for (unsigned long thread : _threads) EndUploadTrack(thread);
    DrainGeneralLoop();
    SetSelection(0, 0);
  }

  // The batch as the engine's counters describe it.
  static void SetBatch(int total, int uploaded, bool firstScanComplete) {
    TheConfig->SetMusicEstimationStatus(total);
    TheConfig->SetMusicFilesUploaded(uploaded);
    TheConfig->SetFirstScanComplete(firstScanComplete);
  }

  // A track an upload thread is sending, through the engine's signals.
  void AddTrack(unsigned long thread, const std::string& title, uint64_t size, unsigned long sent) {
    StartUploadTrack(thread, title, size, sent);
    _threads.push_back(thread);
  }

  // This is the application font, the same one the width checks measure with.
  QFont _font = QApplication::font();
  std::vector<unsigned long> _threads;
};

// The main lines, the tray's line, the bar and the widget's visibility for
// each state of the batch.
TEST_F(UploadStatusTest, LinesProgressAndVisibilityFollowTheBatch) {
  // Examples: 1,200/2,500 gives 48, and 199/200 gives 99, never 100. While scanning, 2,500 reads
  // "about 2,000", 19,999 reads "about 10,000" and 8 reads "about 0", yet progress uses the real
  // total: 5/19,999 gives 0 and 3/8 gives 37. A server pause changes the text but keeps 5/10 at
  // 50, and completion wins over a pause. Source 1 hides the widget, and the interval is always
  // 1000 ms.
  const struct {
    const char* name;
    int total;
    int uploaded;
    bool firstScanComplete;
    int serverPause;
    int source;
    const char* lines;
    const char* progressText;
    int progress;
    bool barVisible;
    bool shown;
  } cases[] = {
      {"fresh install", 0, 0, false, 0, 0, "Last upload complete:<br/>0 songs", "0 songs uploaded", 100, false, true},
      {"one song done", 1, 1, true, 0, 0, "Last upload complete:<br/>1 song", "1 song uploaded", 100, false, true},
      {"complete wins over a pause", 200, 200, true, 60, 2, "Last upload complete:<br/>200 songs",
       "200 songs uploaded", 100, false, true},
      {"one song to go", 1, 0, true, 0, 0, "0 of 1 song uploaded...", "0 of 1 uploaded", 0, true, true},
      {"exact count", 2500, 1200, true, 0, 0, "1,200 of 2,500 songs uploaded...", "1,200 of 2,500 uploaded", 48,
       true, true},
      {"never 100 before the end", 200, 199, true, 0, 0, "199 of 200 songs uploaded...", "199 of 200 uploaded", 99,
       true, true},
      {"estimate while scanning", 2500, 1200, false, 0, 0, "1,200 of about 2,000 songs uploaded...",
       "1,200 of about 2,000 uploaded", 48, true, true},
      {"estimate keeps the first digit", 19999, 5, false, 0, 0, "5 of about 10,000 songs uploaded...",
       "5 of about 10,000 uploaded", 0, true, true},
      {"small batch estimates 0", 8, 3, false, 0, 0, "3 of about 0 songs uploaded...", "3 of about 0 uploaded", 37,
       true, true},
      {"server pause", 10, 5, true, 60, 0, "Uploads temporarily paused", "Uploads temporarily paused", 50, true,
       true},
      {"more uploaded than counted", 10, 11, true, 0, 0, "11 songs uploaded", "11 songs uploaded", 99, false, true},
      {"one uploaded over a count of 0", 0, 1, true, 0, 0, "1 song uploaded", "1 song uploaded", 0, false, true},
      {"a negative count stays off the busy bar", 100, -1, true, 0, 0, "-1 of 100 songs uploaded...",
       "-1 of 100 uploaded", 0, true, true},
      {"no music source", 0, 0, true, 0, 1, "Last upload complete:<br/>0 songs", "0 songs uploaded", 100, false,
       false},
      {"player source", 3, 1, true, 0, 3, "1 of 3 songs uploaded...", "1 of 3 uploaded", 33, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetBatch(c.total, c.uploaded, c.firstScanComplete);
    TheConfig->SetServerUploadPauseSeconds(c.serverPause);
    TheConfig->SetMusicFilesSharing(c.source);
    UploadStatus status;
    EXPECT_EQ(status.getStatusText(_font, kWide).toStdString(), c.lines);
    EXPECT_EQ(status.getProgressText().toStdString(), c.progressText);
    EXPECT_EQ(status.getProgress(), c.progress);
    EXPECT_EQ(status.isProgressVisible(), c.barVisible);
    EXPECT_EQ(status.shouldShow(), c.shown);
    EXPECT_EQ(status.getUpdateIntervalMs(), 1000);
  }
}

// Constructing the status and calling update each log the estimate record, giving two records, the
// first at level 1. An estimate at or above the uploaded count logs none.
TEST_F(UploadStatusTest, AnEstimateBelowTheUploadedCountIsLoggedAtEveryUpdate) {
  SetBatch(8, 3, false);
  TraceCapture trace;
  UploadStatus status;
  status.update();
  const auto records = trace.Matching("added:3, trackEstimate:0, firstScanComplete:FALSE");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 1);

  trace.Clear();
  SetBatch(2500, 1200, false);
  status.update();
  EXPECT_EQ(trace.Count("trackEstimate"), 0u);
}

// Both the markup and the ampersand in the name come back as entities.
TEST_F(UploadStatusTest, TheAccountNameIsEscaped) {
  TheConfig->SetUsername(QelUtf8String("<a href=\"x\">me</a>&co"));
  UploadStatus status;
  EXPECT_EQ(status.getLoggedInText().toStdString(),
            "Logged in as: &lt;a href=&quot;x&quot;&gt;me&lt;/a&gt;&amp;co");
}

// Failures, the locker's limit, the tracks being sent and the pause link.
TEST_F(UploadStatusTest, DetailsCarryFailuresLimitTracksAndThePauseLink) {
  // 400 of 1,000 bytes reads 40 %, and a size of 0 reads 0 %. The drain makes sure the model holds
  // both tracks before any status is built.
  AddTrack(11, "First", 1000, 400);
  AddTrack(12, "Empty", 0, 0);
  DrainGeneralLoop();

  const struct {
    const char* name;
    int total;
    int uploaded;
    int withErrors;
    bool limitExceeded;
    bool userPaused;
    const char* details;
  } cases[] = {
      {"complete: no tracks, no pause link", 0, 0, 0, false, false, ""},
      {"one failure", 0, 0, 1, false, false, "<a href=\"troubleshoot\">1 song couldn't be uploaded</a><br/>"},
      {"running", 10, 5, 0, false, false,
       "40% - First<br/>0% - Empty<br/><a href=\"pause\">Pause</a><br>"},
      {"paused by the user", 10, 5, 0, false, true,
       "40% - First<br/>0% - Empty<br/><a href=\"pause\">Resume</a><br>"},
      {"failures and the limit", 13, 5, 3, true, false,
       "<a href=\"troubleshoot\">3 songs couldn't be uploaded</a><br/>You have more than the 50,000 maximum songs "
       "allowed. Not all of your songs will be added.<br/>40% - First<br/>0% - Empty<br/><a href=\"pause\">Pause</a>"
       "<br>"},
  };
  // A complete batch drops the track lines and the pause link. Both pause flags are set together
  // so the link shows Resume without the mismatch error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetBatch(c.total, c.uploaded, true);
    TheConfig->SetMusicFilesWithErrors(c.withErrors);
    TheConfig->SetTrackLimitExceeded(c.limitExceeded);
    TheConfig->SetUserUploadsPaused(c.userPaused);
    TheConfig->SetUserDownloadsPaused(c.userPaused);
    UploadStatus status;
    EXPECT_EQ(status.getDetailsHtml(_font, kWide).toStdString(), c.details);
  }
}

// Tag texts are outside input: they are shortened, escaped and never
// become markup; a size of 0 reads 0 %.
TEST_F(UploadStatusTest, TrackLinesAreElidedEscapedAndSafe) {
  // 500 of 2,000 bytes gives 25 %, and 1,000 of 1,000 gives 100 %. The raw lines keep the markup
  // as it is, and the ill-formed bytes in the third title come back as replacement characters.
  AddTrack(21, "<a href=\"pause\">Click</a> & more", 2000, 500);
  AddTrack(22, std::string(300, 'x'), 1000, 1000);
  AddTrack(23, std::string("bad \xff\xfe utf"), 0, 0);
  DrainGeneralLoop();

  EXPECT_EQ(UploadStatus::getTrackProgressLines(),
            (QStringList{"25% - <a href=\"pause\">Click</a> & more", "100% - " + QString(300, 'x'),
                         QString::fromUtf8("0% - bad \xef\xbf\xbd\xef\xbf\xbd utf")}));

  SetBatch(10, 5, true);
  UploadStatus status;
  const int width = 600;
  // Four parts: three track lines, then the pause link, whose closing "<br>" is not the split
  // marker. A single "<a " in the whole text shows that the title's markup was escaped.
  const QStringList lines = status.getDetailsHtml(_font, width).split("<br/>");
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0].toStdString(), "25% - &lt;a href=&quot;pause&quot;&gt;Click&lt;/a&gt; &amp; more");
  EXPECT_TRUE(lines[1].startsWith("100% - xxx"));
  EXPECT_TRUE(lines[1].endsWith("..."));
  EXPECT_LE(QFontMetrics(_font).horizontalAdvance(lines[1]), width);
  EXPECT_EQ(lines[2].toStdString(), QString::fromUtf8("0% - bad \xef\xbf\xbd\xef\xbf\xbd utf").toStdString());
  EXPECT_EQ(lines[3].toStdString(), "<a href=\"pause\">Pause</a><br>");
  EXPECT_EQ(status.getDetailsHtml(_font, width).count("<a "), 1);
}

// Narrow labels get the lines broken between words; a link's tag takes no
// room and is never split.
TEST_F(UploadStatusTest, TextsWrapToTheWidth) {
  SetBatch(2500, 1200, false);
  TheConfig->SetMusicFilesWithErrors(0);
  TheConfig->SetScanFailureCount(12);
  UploadStatus status;
  const QFontMetrics metrics(_font);
  // The width just fits "1,200 of about" plus 4 px, so the status line must break.
  const int width = metrics.horizontalAdvance("1,200 of about") + 4;

  // A broken line keeps its last blank, which rich text does not show.
  QStringList lines = status.getStatusText(_font, width).split("<br/>");
  for (QString& line : lines) line = line.trimmed();
  EXPECT_GT(lines.size(), 1);
  EXPECT_EQ(lines.join(" ").toStdString(), "1,200 of about 2,000 songs uploaded...");
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();

  const QString details = status.getDetailsHtml(_font, width);
  ASSERT_TRUE(details.startsWith("<a href=\"troubleshoot\">12 songs")) << details.toStdString();
  // This takes the link's text between its opening tag and the first "</a>". The text is broken
  // with "<br/>", while the tag itself stays whole.
  const QString failure = details.section("</a>", 0, 0).mid(QString("<a href=\"troubleshoot\">").size());
  QStringList failureLines = failure.split("<br/>");
  for (QString& line : failureLines) line = line.trimmed();
  EXPECT_EQ(failureLines.join(" ").toStdString(), "12 songs couldn't be uploaded");
  EXPECT_GT(failure.count("<br/>"), 0);
}

// Remaining space is the limit minus the extra songs, and a negative result shows in red as "N
// over". For the last row, -1 - 2,147,483,647 = -2,147,483,648, which reads "2,147,483,648 songs
// over".
TEST_F(UploadStatusTest, RemainingSpaceTexts) {
  const struct {
    int lockerLimit;
    int additional;
    const char* text;
  } cases[] = {
      {50000, 0, "Remaining space: 50,000 songs"},
      {50000, 49998, "Remaining space: 2 songs"},
      {50000, 49999, "Remaining space: 1 song"},
      {50000, 50000, "Remaining space: 0 songs"},
      {50000, 50001, "Remaining space: <span style=\"color: red\">1 song over</span>"},
      {50000, 50005, "Remaining space: <span style=\"color: red\">5 songs over</span>"},
      {-1, INT_MAX, "Remaining space: <span style=\"color: red\">2,147,483,648 songs over</span>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TheConfig->SetLockerTrackLimit(c.lockerLimit);
    EXPECT_EQ(UploadStatus::getRemainingSpaceText(c.additional).toStdString(), c.text);
  }
}

// The counts come from one selection as the engine published it.
TEST_F(UploadStatusTest, SelectionCountsAndTheirTexts) {
  // One published selection gives 1 new and 1,234 unselected songs. The source changes only the
  // wording, and a negative count is shown as it is.
  SetSelection(1, 1234);
  const struct {
    int source;
    const char* newText;
    const char* unselectedText;
  } cases[] = {
      {0, "New songs (1 new song)", "Unselected songs (1,234 songs)"},
      {2, "New songs in iTunes (1 new song)", "Remainder of iTunes library (1,234 songs)"},
      {3, "New songs in Windows Media Player (1 new song)", "Remainder of Windows Media Player library (1,234 songs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TheConfig->SetMusicFilesSharing(c.source);
    UploadStatus status;
    EXPECT_EQ(status.getNewSongCount(), 1);
    EXPECT_EQ(status.getUnselectedSongCount(), 1234);
    EXPECT_EQ(status.getNewSongsText().toStdString(), c.newText);
    EXPECT_EQ(status.getUnselectedSongsText().toStdString(), c.unselectedText);
  }

  SetSelection(-3, 0);
  TheConfig->SetMusicFilesSharing(0);
  UploadStatus negative;
  EXPECT_EQ(negative.getNewSongsText().toStdString(), "New songs (-3 new songs)");
  EXPECT_EQ(negative.getUnselectedSongsText().toStdString(), "Unselected songs (0 songs)");
}

// The entry filled in before the call is dropped, so the map has 3 entries, not 4. Every shared
// folder gets a label (0 when not counted), folders counted outside the shared list are added, and
// playlist counts are ignored.
TEST_F(UploadStatusTest, FolderLabelsCoverSharedAndCountedFolders) {
  TheConfig->SetSharedMusicFolders({QelFilePath("/music/a"), QelFilePath("/music/b")});
  SetSelection(0, 0, {{"/music/b", 1}, {"/elsewhere", 1500}}, {{"playlist", 9}});
  UploadStatus status;
  UploadStatus::LabelMap labels{{"stale", {"old", 1}}};
  status.getFolderCountLabels(labels);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels["/music/a"].label.toStdString(), "0 new songs");
  EXPECT_EQ(labels["/music/a"].count, 0);
  EXPECT_EQ(labels["/music/b"].label.toStdString(), "1 new song");
  EXPECT_EQ(labels["/elsewhere"].label.toStdString(), "1,500 new songs");
  EXPECT_EQ(labels["/elsewhere"].count, 1500);
  TheConfig->SetSharedMusicFolders({});
}

// Ids and counts are parallel lists. With filtering off, every playlist shows its new-song count
// from the selection, and p3, absent there, shows 0.
TEST_F(UploadStatusTest, PlaylistLabels) {
  TheConfig->SetParsedPlaylistExternalIds({QelFilePath("p1"), QelFilePath("p2"), QelFilePath("p3")});
  TheConfig->SetParsedPlaylistCounts({10, 1, 0});
  TheConfig->SetSelectedPlaylists({QelFilePath("p2")});
  SetSelection(0, 0, {{"/music", 4}}, {{"p1", 2}, {"p2", 1}});

  UploadStatus status;
  UploadStatus::LabelMap labels;
  TheConfig->SetPlaylistFiltering(false);
  status.getPlaylistCountLabels(labels, true);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels["p1"].label.toStdString(), "2 new songs");
  EXPECT_EQ(labels["p2"].label.toStdString(), "1 new song");
  EXPECT_EQ(labels["p3"].label.toStdString(), "0 new songs");

  // Filtered playlists that are not selected count their songs as old.
  TheConfig->SetPlaylistFiltering(true);
  status.getPlaylistCountLabels(labels, true);
  EXPECT_EQ(labels["p1"].label.toStdString(), "2 songs");
  EXPECT_EQ(labels["p1"].count, 2);
  EXPECT_EQ(labels["p2"].label.toStdString(), "1 new song");

  // Passing false uses the stored totals (10, 1, 0) labelled as plain songs, not the selection's
  // new songs.
  status.getPlaylistCountLabels(labels, false);
  EXPECT_EQ(labels["p1"].label.toStdString(), "10 songs");
  EXPECT_EQ(labels["p1"].count, 10);
  EXPECT_EQ(labels["p2"].label.toStdString(), "1 song");
  EXPECT_EQ(labels["p3"].label.toStdString(), "0 songs");

  // Lists of unequal length leave the caller's map as it was.
  TheConfig->SetParsedPlaylistCounts({10, 1});
  ExpectedErrors expected("Saved playlist info inconsistent");
  UploadStatus::LabelMap kept{{"kept", {"label", 7}}};
  status.getPlaylistCountLabels(kept, true);
  EXPECT_EQ(expected.Seen(), 1u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept["kept"].count, 7);

  TheConfig->SetParsedPlaylistExternalIds({});
  TheConfig->SetParsedPlaylistCounts({});
  TheConfig->SetSelectedPlaylists({});
}

// Source 1 alone gives the education text; -1, 0, 2, 3 and 4 each give an empty string.
TEST_F(UploadStatusTest, EducationTextOnlyWithoutAMusicSource) {
  TheConfig->SetMusicFilesSharing(1);
  EXPECT_EQ(UploadStatus::getUploadEducationHtml().toStdString(),
            "<b>Listen to your music collection anywhere, for free</b><p>Store up to 50,000 songs on Korvane Quilm, "
            "and listen to them from any web browser or mobile device");
  for (int source : {-1, 0, 2, 3, 4}) {
    TheConfig->SetMusicFilesSharing(source);
    EXPECT_TRUE(UploadStatus::getUploadEducationHtml().isEmpty()) << source;
  }
}

}  // namespace
