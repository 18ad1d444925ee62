/*
 * Drives DownloadStatus, DownloadTrackStatus and StatusWidget through TheConfig values and engine
 * signals, then checks the text, HTML, progress and button states they report. Each test writes
 * the download counters into TheConfig and then builds a fresh DownloadStatus; the table tests
 * build a new one for each row. Track reports are emitted from worker threads and reach the shared
 * tracker only after the main thread processes events, so those tests wait with
 * ProcessEventsUntil. SetUp starts the engine and fetches the tracker. TearDown finishes the three
 * thread ids the tests use, so no track line carries into the next test.
 */
#include "app/ui/DownloadStatus.h"
#include "app/ui/DownloadTrackStatus.h"
#include "app/ui/StatusWidget.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/ui/StatusTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <thread>

namespace {

// Width passed to the text getters, large enough that no line in these tables is elided; the
// thread test passes 300 to force eliding.
const int kWide = 100000;
// Suffix that every status line carries while a download or export is active; the idle rows expect
// the line without it.
const char kCancel[] = " - <a href=\"canceldownload\">Cancel</a>";

// Counts the engine's client-state requests; with the engine stopped
// nothing else receives them.
class ClientStateRequests {
 public:
  // The group binds the handler to this object, so the object must live as long as the requests
  // being counted; here it lives for the whole test body.
  ClientStateRequests() : _group(this, nullptr) {
    _group.Connect(PeerSignals::requestClientState, &ClientStateRequests::OnRequest);
  }
  int count() const { return _count.load(); }

 private:
  void OnRequest() { ++_count; }
  // Atomic, so count() can be read without a lock against the handler.
  std::atomic<int> _count{0};
  ConnectorGroup<ClientStateRequests> _group;
};

class DownloadStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngineForStatus();
    // The tracker is one shared instance, which is why TearDown has to empty it.
    _tracker = DownloadTrackStatus::instance();
  }
  void TearDown() override {
    // Finishing all three ids used by the thread tests empties the shared tracker, even after a
    // test that failed before it finished them itself.
    for (unsigned long thread : {101ul, 102ul, 103ul}) _tracker->onDownloadTrackFinished(thread);
  }

  // Writes the six counters that DownloadStatus reads; a DownloadStatus built afterwards sees
  // these values.
  static void SetDownload(bool download, bool exporting, int total, int downloaded, int failed, int estimated) {
    TheConfig->SetDownloadMusic(download);
    TheConfig->SetExportMusic(exporting);
    TheConfig->SetMusicTotalFilesToDownload(total);
    TheConfig->SetMusicFilesDownloaded(downloaded);
    TheConfig->SetMusicFilesFailedToDownload(failed);
    TheConfig->SetMusicEstimatedFilesToDownload(estimated);
  }

  // The engine's download threads emit from threads of their own.
  static void OnWorkerThread(const std::function<void()>& work) { std::thread(work).join(); }

  QFont _font = QApplication::font();
  DownloadTrackStatus* _tracker = nullptr;
};

// The line, the failure line, the bar and the widget's visibility for each
// state of a download.
TEST_F(DownloadStatusTest, StatesFollowTheConfiguration) {
  // When a total exists, the count is measured against total minus failed. For example, 10 total
  // with 2 failed gives 4 of 8, and 4*100/8 = 50; with 1 failed it is 4 of 9, which gives 44, and
  // 1500 of 12000 gives 12, so progress truncates. An export, or a download whose total is 0,
  // counts against the estimate instead: 3 of 30 gives 10.
  const struct {
    const char* name;
    bool download;
    bool exporting;
    int total;
    int downloaded;
    int failed;
    int estimated;
    int serverPause;
    // Counts here are printed without thousands separators, unlike the library count in
    // ButtonsAndCounts.
    std::string text;
    const char* failure;
    // -1 means nothing is counted yet and shows as a busy bar. 150 for 6 of 4 shows that progress
    // is not capped at 100. In the negative row the denominator -5 - -1 = -4 reads as 1, and
    // progress reads as 0.
    int progress;
    // Hidden only in the rows where neither downloading nor exporting is set.
    bool shown;
    // False for 'done' and 'more done than counted' although those rows are active, and false for
    // every row that shows 'Preparing to download'.
    bool downloading;
  } cases[] = {
      {"idle", false, false, 10, 10, 0, 0, 0, "10 of 10 songs downloaded", "", -1, false, false},
      {"idle after one song", false, false, 1, 1, 0, 0, 0, "1 of 1 song downloaded", "", -1, false, false},
      {"nothing counted yet", true, false, 0, 0, 0, 0, 0, std::string("Preparing to download") + kCancel, "", -1,
       true, false},
      {"counting", true, false, 10, 4, 2, 0, 0, std::string("4 of 8 songs downloaded") + kCancel,
       "2 songs couldn't be downloaded", 50, true, true},
      {"one failure", true, false, 10, 4, 1, 0, 0, std::string("4 of 9 songs downloaded") + kCancel,
       "1 song couldn't be downloaded", 44, true, true},
      {"thousands stay ungrouped", true, false, 12000, 1500, 0, 0, 0,
       std::string("1500 of 12000 songs downloaded") + kCancel, "", 12, true, true},
      {"an export counts by its estimate", false, true, 500, 0, 0, 1, 0,
       std::string("0 of 1 song downloaded") + kCancel, "", 0, true, true},
      {"a download without a total counts by its estimate", true, false, 0, 3, 0, 30, 0,
       std::string("3 of 30 songs downloaded") + kCancel, "", 10, true, true},
      {"an export not yet estimated", false, true, 500, 0, 0, -4, 0, std::string("Preparing to download") + kCancel,
       "", -1, true, false},
      {"server pause", true, false, 10, 5, 0, 0, 60, std::string("Downloads temporarily paused") + kCancel, "", 50,
       true, true},
      {"done", true, false, 10, 10, 0, 0, 0, std::string("10 of 10 songs downloaded") + kCancel, "", 100, true,
       false},
      {"more done than counted", true, false, 4, 6, 0, 0, 0, std::string("6 of 4 songs downloaded") + kCancel, "",
       150, true, false},
      {"negative counts", true, false, -5, -2, -1, 0, 0, std::string("-2 of 1 song downloaded") + kCancel, "", 0,
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDownload(c.download, c.exporting, c.total, c.downloaded, c.failed, c.estimated);
    // A positive pause replaces the counts line but leaves progress at its counted value, 50 for 5
    // of 10.
    TheConfig->SetServerDownloadPauseSeconds(c.serverPause);
    // Built for each row after the config is written.
    DownloadStatus status;
    EXPECT_EQ(status.getStatusText(_font, kWide).toStdString(), c.text);
    // The failure line appears only when some songs failed, as a troubleshoot link followed by a
    // blank line; the pause link follows in every row.
    const std::string failure = c.failure[0] == 0 ? "" : "<a href=\"troubleshoot\">" + std::string(c.failure) +
                                                             "</a><br/><br/>";
    EXPECT_EQ(status.getDetailsHtml(_font, kWide).toStdString(), failure + "<a href=\"pause\">Pause</a><br>");
    EXPECT_EQ(status.getProgress(), c.progress);
    EXPECT_EQ(status.shouldShow(), c.shown);
    EXPECT_EQ(status.isDownloading(), c.downloading);
    // Neither the bar's visibility nor the one-second refresh interval depends on any row's state.
    EXPECT_TRUE(status.isProgressVisible());
    EXPECT_EQ(status.getUpdateIntervalMs(), 1000);
  }
}

// The download tab's buttons and the counts beside them.
TEST_F(DownloadStatusTest, ButtonsAndCounts) {
  // A nonzero purchasedToken makes the purchased count read as new songs: 1 with token 77 gives '1
  // new song'. The library count is grouped with commas, as in 2,400.
  const struct {
    const char* name;
    bool download;
    bool purchasesOnly;
    int libraryCount;
    int purchasedCount;
    int64_t purchasedToken;
    const char* libraryText;
    const char* purchasedText;
    bool libraryEnabled;
    bool purchasedEnabled;
  } cases[] = {
      {"idle", false, false, 2400, 12, 0, "2,400 songs", "12 songs", true, true},
      {"idle since a purchased download", false, false, 2400, 1, 77, "2,400 songs", "1 new song", true, true},
      {"idle with empty counts", false, false, 0, 0, 0, "0 songs", "0 songs", false, false},
      {"negative counts", false, false, -1, -2, 0, "", "", true, true},
      {"the library downloading", true, false, 2400, 12, 0, "", "12 songs", false, false},
      {"purchases downloading", true, true, 2400, 12, 0, "2,400 songs", "", false, false},
  };
  // Zero counts disable both buttons, while negative counts blank the text but leave both buttons
  // enabled. While a download runs, both buttons are disabled and the count of the kind being
  // downloaded is blank.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These counts are fixed; only the download flag changes from row to row.
    SetDownload(c.download, false, 10, 1, 0, 0);
    TheConfig->SetDownloadInProgressPurchasesOnly(c.purchasesOnly);
    TheConfig->SetTotalTrackCount(c.libraryCount);
    TheConfig->SetUserPurchasedTracksSince(c.purchasedCount);
    TheConfig->SetDownloadPurchasedIncrementalServerToken(c.purchasedToken);
    DownloadStatus status;
    EXPECT_EQ(status.getLibraryCountText().toStdString(), c.libraryText);
    EXPECT_EQ(status.getPurchasedCountText().toStdString(), c.purchasedText);
    EXPECT_EQ(status.isLibraryDownloadEnabled(), c.libraryEnabled);
    EXPECT_EQ(status.isPurchasedDownloadEnabled(), c.purchasedEnabled);
  }
}

// A new purchased-download token asks the engine once for fresh counts.
TEST_F(DownloadStatusTest, ATokenChangeRequestsTheServerCountsOnce) {
  // Created before the status, so its connection is in place for the first request.
  ClientStateRequests requests;
  TheConfig->SetDownloadPurchasedIncrementalServerToken(5);
  DownloadStatus status;
  // The first update after construction sends nothing, so the token present at construction is not
  // treated as a change.
  status.update();
  EXPECT_EQ(requests.count(), 0);

  // An explicit request sends one, and the update after it sees no new token.
  status.requestServerCounts();
  EXPECT_EQ(requests.count(), 1);
  status.update();
  EXPECT_EQ(requests.count(), 1);

  // The two updates after the change send one request between them, so the new token is remembered
  // on the first.
  TheConfig->SetDownloadPurchasedIncrementalServerToken(6);
  status.update();
  status.update();
  EXPECT_EQ(requests.count(), 2);
}

TEST_F(DownloadStatusTest, AutomaticDownloadDescriptionAndToolTip) {
  // A path containing &, < and > shows that the description and the tooltip both escape it as
  // HTML; the description names only the last folder.
  TheConfig->SetDownloadPurchasedLastPath(QelUtf8String("/home/me/Tom & Jerry <i>"));
  const struct {
    bool automatic;
    int location;
    const char* where;
    const char* toolTip;
  } cases[] = {
      {true, 1, "Save to iTunes", ""},
      {true, 2, "Save to Music folder", ""},
      {true, 3, "Save to Tom &amp; Jerry &lt;i&gt;",
       "<p style=\"white-space: pre\">Save to /home/me/Tom &amp; Jerry &lt;i&gt;</p>"},
      {true, 7, "", ""},
      {false, 3, nullptr, ""},
  };
  // Only location 3 has a tooltip, and it holds the full path in a pre-wrapped paragraph. Unknown
  // location 7 logs one error and leaves the place empty. A manual setting gives no description at
  // all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    TheConfig->SetDownloadPurchasedAuto(c.automatic);
    TheConfig->SetDownloadPurchasedLocation(c.location);
    DownloadStatus status;
    // Created for each row, so Seen counts only that row's errors; rows other than 7 must log
    // none.
    ExpectedErrors expected("Unknown download location: 7");
    const std::string description = status.getAutoSettingsDescription().toStdString();
    if (c.where == nullptr) {
      EXPECT_EQ(description, "");
    } else {
      EXPECT_EQ(description, std::string("Free and purchased music set to:<br/>&bull; Automatic download<br/>&bull; ") +
                                 c.where +
                                 "<br/><a style=\"text-decoration: none\" href=\"#change\">Change settings</a>");
    }
    EXPECT_EQ(expected.Seen(), c.location == 7 ? 1u : 0u);
    EXPECT_EQ(status.getAutoSettingsToolTip().toStdString(), c.toolTip);
  }
}

// The engine's download threads report on their own threads; the tracker
// sees every report on the main thread, in order.
TEST_F(DownloadStatusTest, DownloadThreadsReportTheirTracks) {
  // Track 101 reports 2500 of 10000, which reads as 25%.
  OnWorkerThread([] {
    PeerSignals::downloadTrackStarted.Emit(101, StatusSignals::DownloadTrackDesc{"Blue <b>Train</b> & co"});
    PeerSignals::downloadProgress.Emit(101, StatusSignals::DownloadTrackSizes{2500, 10000});
  });
  // Track 102 gets no size and reads 0%. Track 103 reports more than its size and reads 100%, not
  // 200%.
  OnWorkerThread([] {
    PeerSignals::downloadTrackStarted.Emit(102, StatusSignals::DownloadTrackDesc{"Not yet sized"});
    PeerSignals::downloadTrackStarted.Emit(103, StatusSignals::DownloadTrackDesc{std::string(300, 'y')});
    PeerSignals::downloadProgress.Emit(103, StatusSignals::DownloadTrackSizes{20000, 10000});
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return _tracker->getProgressLines().size() == 3; }));
  // Gives reports queued behind the third start, such as track 103's progress, a chance to arrive
  // before the lines are compared.
  QCoreApplication::processEvents();
  // The tracker keeps names as given; escaping happens only in DownloadStatus's HTML.
  EXPECT_EQ(_tracker->getProgressLines(), (QStringList{"25% - Blue <b>Train</b> & co", "0% - Not yet sized",
                                                       "100% - " + QString(300, 'y')}));

  SetDownload(true, false, 10, 2, 0, 0);
  DownloadStatus status;
  // The details are split on '<br/>'. The pause link ends in '<br>', so it stays joined to the
  // first track line.
  const QStringList details = status.getDetailsHtml(_font, 300).split("<br/>");
  ASSERT_EQ(details.size(), 3);
  EXPECT_EQ(details[0], "<a href=\"pause\">Pause</a><br>25% - Blue &lt;b&gt;Train&lt;/b&gt; &amp; co");
  EXPECT_EQ(details[1], "0% - Not yet sized");
  // At width 300 the 300-character name is elided and ends in '...'.
  EXPECT_TRUE(details[2].startsWith("100% - yyy") && details[2].endsWith("...")) << details[2].toStdString();

  OnWorkerThread([] {
    // Finishing 101 and 103 leaves only the unsized track.
    PeerSignals::downloadTrackFinished.Emit(101);
    PeerSignals::downloadTrackFinished.Emit(103);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return _tracker->getProgressLines().size() == 1; }));
  EXPECT_EQ(_tracker->getProgressLines(), QStringList{"0% - Not yet sized"});
}

TEST_F(DownloadStatusTest, AProgressReportBeforeItsStartIsDropped) {
  // The early progress report for 102 logs this error once and is discarded, so the start that
  // follows shows 0%, not 50%.
  ExpectedErrors expected("Attempting to update a download status for a thread which has not been registered.");
  OnWorkerThread([] {
    PeerSignals::downloadProgress.Emit(102, StatusSignals::DownloadTrackSizes{5, 10});
    PeerSignals::downloadTrackStarted.Emit(102, StatusSignals::DownloadTrackDesc{"Late start"});
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return _tracker->getProgressLines().size() == 1; }));
  EXPECT_EQ(expected.Seen(), 1u);
  EXPECT_EQ(_tracker->getProgressLines(), QStringList{"0% - Late start"});
}

// What a user sees of a download in the download tab's status widget.
TEST_F(DownloadStatusTest, ADownloadInItsWidget) {
  StatusWidget widget(nullptr);
  widget.resize(400, 120);
  widget.show();
  // With an idle config, setting the status hides the widget.
  SetDownload(false, false, 0, 0, 0, 0);
  widget.setStatus(new DownloadStatus);
  EXPECT_FALSE(widget.isVisible());

  SetDownload(true, false, 0, 0, 0, 0);
  widget.updateStatus();
  EXPECT_TRUE(widget.isVisible());
  QProgressBar* bar = widget.findChild<QProgressBar*>("ui_statusProgressBar");
  // With no counts the bar's maximum is 0, Qt's busy indicator, which matches progress -1.
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(widget.findChild<QLabel*>("ui_statusLabel")->text().toStdString(),
            std::string("Preparing to download") + kCancel);

  SetDownload(true, false, 20, 5, 0, 0);
  widget.updateStatus();
  EXPECT_EQ(bar->maximum(), 100);
  // 5 of 20 gives 25 on a bar running from 0 to 100.
  EXPECT_EQ(bar->value(), 25);
  EXPECT_EQ(widget.findChild<QLabel*>("ui_statusLabel")->text().toStdString(),
            std::string("5 of 20 songs downloaded") + kCancel);
}

// A download whose listing failed stays in view as failed, with the way to
// the troubleshooter and without a bar, while its buttons may start the
// next download; the next one shows as running.
TEST_F(DownloadStatusTest, ADownloadWhoseListingFailed) {
  TheConfig->SetTotalTrackCount(2400);
  SetDownload(false, false, 0, 0, 0, 0);
  // The listing failure shows as failed even though neither download nor export is set, and the
  // library count stays visible for the next attempt.
  TheConfig->SetDownloadListingFailed(true);
  StatusWidget widget(nullptr);
  widget.resize(400, 120);
  widget.show();
  widget.setStatus(new DownloadStatus);
  EXPECT_TRUE(widget.isVisible());
  EXPECT_FALSE(widget.findChild<QProgressBar*>("ui_statusProgressBar")->isVisible());
  EXPECT_EQ(widget.findChild<QLabel*>("ui_statusLabel")->text().toStdString(), "The download failed");
  EXPECT_EQ(widget.findChild<QLabel*>("ui_bottomStatusLabel")->text().toStdString(),
            "<a href=\"troubleshoot\">The song list couldn't be fetched</a><br/><br/>");
  // This pointer is read again after updateStatus, so the test depends on the widget keeping the
  // same status object across updates.
  const auto* failed = dynamic_cast<const DownloadStatus*>(widget.getStatus());
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->isDownloading());
  EXPECT_TRUE(failed->isLibraryDownloadEnabled());
  EXPECT_EQ(failed->getLibraryCountText().toStdString(), "2,400 songs");

  // Starting a new download clears the failed view: the bar returns and the library button is
  // disabled.
  SetDownload(true, true, 0, 0, 0, 0);
  widget.updateStatus();
  EXPECT_TRUE(widget.findChild<QProgressBar*>("ui_statusProgressBar")->isVisible());
  EXPECT_EQ(widget.findChild<QLabel*>("ui_statusLabel")->text().toStdString(),
            std::string("Preparing to download") + kCancel);
  EXPECT_FALSE(failed->isLibraryDownloadEnabled());
}

}  // namespace
