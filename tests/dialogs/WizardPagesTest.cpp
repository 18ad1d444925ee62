/*
 * Tests each setup wizard page on its own against the shared config singleton, by setting config
 * values, calling initializePage and pressing the page's buttons, then checking labels,
 * visibility, stored config and the next page. The fixture owns one SetupWizard whose page factory
 * makes no pages, so each test builds the page under test with that wizard as its parent. SetUp
 * writes a one-language config, reloads it and resets every counter the pages read, so each test
 * starts from 1000 songs in a 50,000-song locker. FirstUploadTest adds an uploading page with
 * signal spies and short timer intervals so its progress runs end to end within the waits.
 */
#include "app/config/ConfigManager.h"
#include "app/dialogs/wizard/PageDownloadContent.h"
#include "app/dialogs/QuickFileCounterThread.h"
#include "app/dialogs/wizard/PageDownloadLocation.h"
#include "app/dialogs/wizard/PageFinal.h"
#include "app/dialogs/wizard/PageMusicSharing.h"
#include "app/dialogs/wizard/PagePlaylists.h"
#include "app/dialogs/wizard/PageScanning.h"
#include "app/dialogs/wizard/PageScanResults.h"
#include "app/dialogs/wizard/PageSync.h"
#include "app/dialogs/wizard/PageUploading.h"
#include "app/dialogs/wizard/SetupWizard.h"
#include "app/dialogs/wizard/WizardPage.h"
#include "app/ui/UploadStatus.h"
#include "tests/dialogs/PathLists.h"
#include "tests/dialogs/RecordingBrowser.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Shared fixture; each test constructs its page on demand against _wizard, so no page state
// outlives a test.
class WizardPagesTest : public ::testing::Test {
 protected:
  // The factory returns null for every PageId, so this wizard never builds pages of its own and
  // only serves as the parent and the finish-action store the pages write to.
  WizardPagesTest() : _wizard(nullptr, SetupWizard::PageIntro, [](SetupWizard::PageId, SetupWizard*) {
    return static_cast<BasicWizardPage*>(nullptr);
  }) {}

  void SetUp() override {
    // The engine must be up before its root is used for paths below; the fatal assertion skips the
    // test body if it is not.
    ASSERT_TRUE(EngineProcess::Start().Initialised());
    // The web app's address names the language, which comes from the
    // program's languages.
    std::ofstream(EngineProcess::Start().Root() + "/program/config.json")
        << R"({"Config": {"UiConfig": {"Language": [{"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en",
           "EnglishName": "English", "LocalizedName": "English"}]}}})";
    // Must follow the file write above, or the language list just written would not be read.
    TheConfig->loadConfigJson();
    // Gives the My Music source a real folder under the engine's home; an existing folder makes
    // mkdir fail harmlessly.
    mkdir((EngineProcess::Start().Root() + "/home/Music").c_str(), 0700);
    TheConfig->SetSupportedLanguages(QelUtf8String("en"));
    TheConfig->SetConfigLanguage("en");
    TheConfig->SetMusicFilesSharing(0);
    // Limit 50,000 with 1000 songs in the locker leaves 49,000 songs of room, the figure most
    // scan-result cases expect.
    TheConfig->SetLockerTrackLimit(50000);
    TheConfig->SetUserSongsInLocker(1000);
    TheConfig->SetMusicEstimationStatus(0);
    TheConfig->SetMusicFilesWithErrors(0);
    TheConfig->SetMusicFileUnscannedEstimate(0);
    TheConfig->SetMusicFilesUploaded(0);
    TheConfig->SetCommunicationProblems(false);
    TheConfig->SetTrackLimitExceeded(false);
    TheConfig->SetParsedPlaylistNames({});
    TheConfig->SetParsedPlaylistExternalIds({});
    TheConfig->SetParsedPlaylistCounts({});
  }

  // Looks a child up by object name; a missing one records a non-fatal failure naming it and the
  // null pointer is still returned.
  template <typename T>
  static T* Child(QWidget& page, const char* name) {
    T* child = page.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Labels are tried before buttons; a name matching neither records a failure and yields an empty
  // string so the comparison also fails.
  static std::string Text(QWidget& page, const char* name) {
    if (auto* label = page.findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* button = page.findChild<QAbstractButton*>(name)) return button->text().toStdString();
    ADD_FAILURE() << name;
    return "";
  }
  // Uses isHidden rather than isVisible, so it reports the widget's own hidden state even on a
  // page that was never shown.
  static bool Shown(QWidget& page, const char* name) { return !Child<QWidget>(page, name)->isHidden(); }

  // Only the count matters to the pages; the names run "list 0" up to "list count-1".
  static QelFilePathList Names(int count) {
    QelFilePathList names;
    for (int i = 0; i < count; ++i) names.emplace_back(("list " + std::to_string(i)).c_str());
    return names;
  }

  SetupWizard _wizard;
};

// The results follow the music source, the songs found, the room left and
// the playlists; one page is visited again and again, as in a run.
TEST_F(WizardPagesTest, ScanResultsFollowSourceCountAndRoom) {
  // Each row gives the inputs (source, songs found, songs in locker, playlist count) and the
  // expected title, limit text, all-songs radio text and which of three widgets show.
  const struct {
    int source;
    int found;
    int inLocker;
    int playlists;
    const char* title;
    const char* limit;
    const char* all;
    bool frame;
    bool podcasts;
    bool smallLibrary;
  } cases[] = {
      {0, 9, 1000, 0, "Less than 10 songs found in the selected folders.",
       "You have space remaining to upload 49,000 songs.", "Upload all songs and playlists", false, false, true},
      {0, 10, 1000, 0, "10 songs found in the selected folders.", "You have space remaining to upload 49,000 songs.",
       "Upload all songs and playlists", false, false, false},
      {4, 800, 49500, 0, "800 songs found in your Music folder.",
       "You have space remaining to upload 500 songs.  Click \"Next\" to upload the first 500 songs in the My Music "
       "folder, or \"Back\" to choose a different music location.",
       "Automatically select 500 of my songs to upload", false, false, false},
      {4, 3, 1000, 0, "Less than 10 songs found in your Music folder.", "You have space remaining to upload 49,000 songs.",
       "Upload all songs and playlists", false, false, true},
      {2, 0, 1000, 2, "Less than 10 songs found in iTunes.", "You have space remaining to upload 49,000 songs.",
       "Upload all songs and playlists", true, true, true},
      {2, 1200, 1000, 0, "1,200 songs and no playlists found in iTunes.",
       "You have space remaining to upload 49,000 songs.", "Upload all songs and playlists", true, true, false},
      {3, 1200, 1000, 1, "1,200 songs and 1 playlist found in Windows Media Player.",
       "You have space remaining to upload 49,000 songs.", "Upload all songs and playlists", true, false, false},
      {3, 1200, 49999, 3, "1,200 songs and 3 playlists found in Windows Media Player.",
       "You have space remaining to upload 1 song.", "Automatically select 1 of my songs to upload", true, false, false},
      {2, 1200, 50000, 3, "1,200 songs and 3 playlists found in iTunes.",
       "Sorry, Brellow is unable to upload music to your library because you've already reached the 50,000 song "
       "maximum.",
       "Automatically select 0 of my songs to upload", false, false, false},
      {0, 20, 50001, 0, "20 songs found in the selected folders.",
       "Sorry, Brellow is unable to upload music to your library because you've already reached the 50,000 song "
       "maximum.",
       "Automatically select -1 of my songs to upload", false, false, false},
  };
  // One page serves every row, so each initializePage must rebuild everything from config with
  // nothing left over from the previous row.
  PageScanResults page(&_wizard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TheConfig->SetMusicFilesSharing(c.source);
    TheConfig->SetMusicFileUnscannedEstimate(c.found);
    TheConfig->SetUserSongsInLocker(c.inLocker);
    // Only the number of names counts here: 3 names give "3 playlists", 0 give "no playlists".
    TheConfig->SetParsedPlaylistNames(Names(c.playlists));
    page.initializePage(BasicWizardPage::Forward);
    EXPECT_EQ(page.title().toStdString(), c.title);
    EXPECT_EQ(Text(page, "ui_limitWarning"), c.limit);
    EXPECT_EQ(Text(page, "ui_allRadio"), c.all);
    EXPECT_EQ(Shown(page, "ui_selectMusicFrame"), c.frame);
    EXPECT_EQ(Shown(page, "ui_podcastCheckbox"), c.podcasts);
    EXPECT_EQ(Shown(page, "ui_smallLibraryWarning"), c.smallLibrary);
    // The warning's text is checked only where it shows; in the rows it shows when fewer than 10
    // songs are found, as 9 and 3 do while 10 does not.
    if (c.smallLibrary) {
      EXPECT_EQ(Text(page, "ui_smallLibraryWarning"),
                "Did you pick the right location for your music?  If not, please click \"Back\" to make an alternative "
                "selection.");
    }
  }
}

// Next stores the podcast and playlist choices and leads to the playlists
// only for a player library chosen by playlist; coming back restores the
// scan's estimate, which the playlists replace.
TEST_F(WizardPagesTest, ScanResultsStoreTheChoicesAndRestoreTheEstimate) {
  // Source 2 is a player library, the only kind whose select radio leads to the playlists page in
  // this test.
  PageScanResults page(&_wizard);
  TheConfig->SetMusicFilesSharing(2);
  TheConfig->SetMusicFileUnscannedEstimate(640);
  page.initializePage(BasicWizardPage::Forward);
  Child<QRadioButton>(page, "ui_selectRadio")->setChecked(true);
  Child<QCheckBox>(page, "ui_podcastCheckbox")->setChecked(true);
  // Called directly so the choices are stored without going through the button's click path.
  page.nextButtonClicked();
  EXPECT_EQ(page.nextPage(), SetupWizard::PagePlaylists);
  EXPECT_TRUE(TheConfig->GetPlaylistFiltering());
  // A ticked podcast box means podcasts are kept, so the filter-out flag is false.
  EXPECT_FALSE(TheConfig->GetFilterOutPodcasts());

  // Stands in for the playlists page writing its ticked songs' total over the scan's count.
  TheConfig->SetMusicFileUnscannedEstimate(75);  // what the playlists chose
  // Coming Back must put back the 640 the page saw on its forward visit, not the 75 written since.
  page.initializePage(BasicWizardPage::Back);
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 640);
  EXPECT_EQ(page.title().toStdString(), "640 songs and no playlists found in iTunes.");

  // The same choice, kept in the radio button, means nothing for folders;
  // the hidden podcast box leaves podcasts out.
  TheConfig->SetMusicFilesSharing(0);
  // The box is hidden for folders but its unticked state is still read, and unticked means
  // podcasts are filtered out.
  Child<QCheckBox>(page, "ui_podcastCheckbox")->setChecked(false);
  page.initializePage(BasicWizardPage::Forward);
  page.nextButtonClicked();
  // With folders the select radio, still checked, is ignored and the page skips the playlists.
  EXPECT_EQ(page.nextPage(), SetupWizard::PageSync);
  EXPECT_FALSE(TheConfig->GetPlaylistFiltering());
  EXPECT_TRUE(TheConfig->GetFilterOutPodcasts());
}

// The choices name the counts the service gave at sign-in; an empty one is
// offered no more, and "Start download" asks for the chosen download.
TEST_F(WizardPagesTest, DownloadContentNamesTheCountsAndStartsTheChosenDownload) {
  // A library count of -1 drops the count from the text; a count of 0 disables that radio, and
  // when the library radio is disabled the purchased download is the one started.
  const struct {
    int library;
    int purchased;
    const char* libraryText;
    bool libraryEnabled;
    const char* purchasedText;
    bool purchasedEnabled;
    int finishAction;
  } cases[] = {
      {1200, 7, "Download my library (1,200 songs)", true, "Download all my free and purchased music (7 songs)", true,
       SetupWizard::FinishDownloadLibrary},
      {-1, 1, "Download my library", true, "Download all my free and purchased music (1 song)", true,
       SetupWizard::FinishDownloadLibrary},
      {5, 0, "Download my library (5 songs)", true, "Download all my free and purchased music (0 songs)", false,
       SetupWizard::FinishDownloadLibrary},
      {0, 3, "Download my library (0 songs)", false, "Download all my free and purchased music (3 songs)", true,
       SetupWizard::FinishDownloadPurchased},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libraryText);
    // -1 marks no source yet; pressing the button must store 1.
    TheConfig->SetMusicFilesSharing(-1);
    TheConfig->SetTotalTrackCount(c.library);
    TheConfig->SetUserPurchasedTracksSince(c.purchased);
    // A fresh page each row, because the button's "Finish" text is checked before the first
    // initializePage.
    PageDownloadContent page(&_wizard);
    // Counts startPeer emissions so each click is shown to start exactly one download.
    QSignalSpy starts(&page, &PageDownloadContent::startPeer);
    EXPECT_EQ(page.nextButton()->text().toStdString(), "Finish");
    page.initializePage(BasicWizardPage::Forward);
    EXPECT_EQ(Text(page, "ui_libraryRadio"), c.libraryText);
    EXPECT_EQ(Child<QRadioButton>(page, "ui_libraryRadio")->isEnabled(), c.libraryEnabled);
    EXPECT_EQ(Text(page, "ui_purchasedRadio"), c.purchasedText);
    EXPECT_EQ(Child<QRadioButton>(page, "ui_purchasedRadio")->isEnabled(), c.purchasedEnabled);
    EXPECT_EQ(page.nextButton()->text().toStdString(), "Start download");
    // A real click, so the page's own button handler stores the source, the finish action and the
    // next flag.
    page.nextButton()->click();
    EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 1);
    EXPECT_EQ(_wizard.getFinishAction(), c.finishAction);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_TRUE(page.nextFlag());
    EXPECT_EQ(page.nextPage(), SetupWizard::PageNone);
  }
}

// The question names the music source; "Yes" and "No" both move on and
// store the answer.
TEST_F(WizardPagesTest, SyncAsksByTheSourceAndStoresTheAnswer) {
  const struct {
    int source;
    const char* title;
  } cases[] = {
      {2, "Do you want to automatically upload songs that you add to iTunes in the future?"},
      {3, "Do you want to automatically upload songs that you add to Windows Media Player in the future?"},
      {4, "Do you want to automatically upload songs that you add to your Music folder in the future?"},
      {0, "Do you want to automatically upload songs that you add to your selected folders in the future?"},
  };
  // Before any initializePage the title is the generic one; each visit then words it by the source
  // set just before.
  PageSync page(&_wizard);
  EXPECT_EQ(page.title().toStdString(), "Automatic updates");
  for (const auto& c : cases) {
    TheConfig->SetMusicFilesSharing(c.source);
    page.initializePage(BasicWizardPage::Forward);
    EXPECT_EQ(page.title().toStdString(), c.title);
  }
  EXPECT_EQ(page.nextButton()->text().toStdString(), "Yes");
  EXPECT_EQ(page.bonusButton()->text().toStdString(), "No");
  EXPECT_TRUE(page.nextButton()->isDefault());
  // "No" stores manual sync and still moves on; "Yes" then clears it, so the stored value follows
  // the last answer.
  page.bonusButton()->click();
  EXPECT_TRUE(TheConfig->GetManualSync());
  EXPECT_TRUE(page.nextFlag());
  page.nextButton()->click();
  EXPECT_FALSE(TheConfig->GetManualSync());
  EXPECT_TRUE(page.nextFlag());
  EXPECT_EQ(page.nextPage(), SetupWizard::PageEducation);
}

// Adds an uploading page whose start and stop signals are spied from construction, so every start
// during a test is counted.
class FirstUploadTest : public WizardPagesTest {
 protected:
  // Members are built in declaration order, so _page exists before the spies attach to it;
  // reordering the fields would hand the spies an unbuilt page.
  FirstUploadTest() : _page(&_wizard), _starts(&_page, &PageUploading::startPeer), _stops(&_page, &PageUploading::stopPeer) {
    // Small intervals keep the whole progress within the tests' ten-second waits.
    PageUploading::Intervals intervals;
    intervals.first = 1;
    intervals.waiting = 2;
    intervals.running = 1;
    _page.setIntervals(intervals);
  }

  void Arrive() {
    // -5 marks the time to first track as unset; runs that end in trouble must leave it at -5, a
    // successful one must overwrite it.
    TheConfig->SetTimeToFirstTrack(-5);
    // Shown first so isVisible on its buttons reflects the page, not a hidden parent.
    _page.show();
    _page.initializePage(BasicWizardPage::Forward);
    EXPECT_FALSE(_page.nextButton()->isVisible());
    EXPECT_FALSE(_page.backButton()->isVisible());
  }
  // A run ends either with Next appearing, as trouble does, or with the page closing itself, as
  // success does.
  bool Ended() { return _page.nextButton()->isVisible() || !_page.isVisible(); }

  PageUploading _page;
  QSignalSpy _starts;
  QSignalSpy _stops;
};

// A full library, no tracks, or communication trouble each stop the
// progress with that case's message and offer Back and Next.
TEST_F(FirstUploadTest, TroubleStopsTheProgressWithItsMessage) {
  // Each row sets one trouble flag, or zero tracks, and gives the bold label and explanation
  // expected when progress stops.
  const struct {
    const char* name;
    bool problems;
    bool limit;
    int tracks;
    const char* label;
    const char* explanation;
  } cases[] = {
      {"full library", false, true, 30, "<b>Unable to add more music.</b>",
       "You've reached the 50,000 song maximum in your Korvane Quilm library."},
      {"no tracks", false, false, 0, "<b>All songs failed to upload.</b>",
       "Brellow will continue trying to upload your music."},
      {"communication problems", true, false, 30, "<b>There was a problem connecting to the server.</b>",
       "Brellow will continue trying to connect. Once there is a connection your music will automatically be added."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TheConfig->SetCommunicationProblems(c.problems);
    TheConfig->SetTrackLimitExceeded(c.limit);
    TheConfig->SetMusicFileUnscannedEstimate(c.tracks);
    PageUploading::Intervals intervals;
    intervals.first = 1;
    // A longer wait under communication trouble makes the window between 30 and 40 ticks
    // observable before the page gives up.
    intervals.waiting = c.problems ? 20 : 2;
    intervals.running = 1;
    _page.setIntervals(intervals);
    Arrive();
    // Communication trouble is given about two minutes, so the wait
    // creeps past 40 before the page gives up.
    if (c.problems) {
      // Progress must pass 30 yet stay at or under 40 without ending, so the page is still waiting
      // on the connection at that point.
      ASSERT_TRUE(QTest::qWaitFor([this] { return _page.ticks() >= 30; }, 10000));
      EXPECT_LE(_page.ticks(), 40);
      EXPECT_FALSE(Ended());
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return Ended(); }, 10000));
    EXPECT_TRUE(_page.isVisible());
    // Stopping through trouble fills the progress to 100 rather than leaving it where it was.
    EXPECT_EQ(_page.ticks(), 100);
    EXPECT_EQ(Text(_page, "ui_label"), c.label);
    EXPECT_EQ(Text(_page, "ui_explanation"), c.explanation);
    EXPECT_TRUE(_page.backButton()->isVisible());
    EXPECT_TRUE(Child<QLabel>(_page, "ui_spinner")->isHidden());
    EXPECT_EQ(TheConfig->GetTimeToFirstTrack(), -5);
    // No step is armed once the progress has ended.
    QTest::qWait(20);
    EXPECT_EQ(_page.ticks(), 100);
  }
  // Arrive ran once per row and each arrival starts the engine once.
  EXPECT_EQ(_starts.count(), 3);

  // Back stops the engine with its databases deleted.
  _page.backButton()->click();
  // Back must emit stopPeer exactly once, and its argument true asks for the databases to be
  // deleted.
  ASSERT_EQ(_stops.count(), 1);
  EXPECT_TRUE(_stops.at(0).at(0).toBool());
  EXPECT_TRUE(_page.backFlag());
  EXPECT_EQ(_page.previousPage(), SetupWizard::PageMusicSharing);
}

// While nothing is in, the progress creeps and holds at 95; once a track
// is in, it runs to the end, stores the time to the first track and moves
// on by itself.
TEST_F(FirstUploadTest, TheProgressCreepsThenRunsOnceATrackIsIn) {
  // 30 tracks estimated and none uploaded, so the page has work but nothing in yet.
  TheConfig->SetMusicFileUnscannedEstimate(30);
  Arrive();
  EXPECT_EQ(_starts.count(), 1);
  EXPECT_EQ(Text(_page, "ui_label"), "Preparing to add your music...");
  // The explanation shows the percentage; 95 is the ceiling while no track is in, and the further
  // wait shows it holds there.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Text(_page, "ui_explanation") == "95%"; }, 10000));
  QTest::qWait(30);
  EXPECT_EQ(Text(_page, "ui_explanation"), "95%");
  EXPECT_FALSE(_page.nextButton()->isVisible());

  // One uploaded track lets the progress run out; the page then accepts itself and closes.
  TheConfig->SetMusicFilesUploaded(1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !_page.isVisible(); }, 10000));
  EXPECT_TRUE(_page.nextFlag());
  EXPECT_EQ(_page.result(), QDialog::Accepted);
  // The stored time replaces the -5 marker and falls within the few seconds this fast run takes.
  EXPECT_GE(TheConfig->GetTimeToFirstTrack(), 0);
  EXPECT_LE(TheConfig->GetTimeToFirstTrack(), 5);
  EXPECT_EQ(_page.nextPage(), SetupWizard::PageFinal);
}

// The closing page: an apology when nothing was uploaded, a My Music source
// made into folders, and action 1 however it is left.
TEST_F(WizardPagesTest, TheClosingPage) {
  // Collects the URLs the page asks to open, so nothing real is launched.
  RecordingBrowser browser;
  TheConfig->SetUsername(QelUtf8String("listener@example.com"));
  // Source 4 is the My Music folder; the page must turn it into source 0 with that folder stored
  // as the one shared folder.
  TheConfig->SetMusicFilesSharing(4);
  TheConfig->SetMyMusicFolder(QelUtf8String("/home/listener/Music"));
  PageFinal page(&_wizard);
  EXPECT_EQ(page.nextButton()->text().toStdString(), "Go to music player");
  EXPECT_EQ(page.bonusButton()->text().toStdString(), "Close");
  // The closing page offers no way back.
  EXPECT_EQ(page.backButton(), nullptr);

  // No files uploaded, left at 0 by SetUp, gives the apology title and hides both paragraphs.
  page.initializePage(BasicWizardPage::Forward);
  EXPECT_EQ(page.title().toStdString(), "Sorry, Brellow is unable to upload music to your library at this time.");
  EXPECT_FALSE(Shown(page, "ui_paragraph1"));
  EXPECT_FALSE(Shown(page, "ui_paragraph2"));
  EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 0);
  EXPECT_EQ(StoredFolders(), std::vector<std::string>({"/home/listener/Music"}));

  // Any uploaded count above zero switches to the success wording with both paragraphs shown.
  TheConfig->SetMusicFilesUploaded(3);
  page.initializePage(BasicWizardPage::Forward);
  EXPECT_EQ(page.title().toStdString(), "Your music is being added");
  EXPECT_TRUE(Shown(page, "ui_paragraph1"));
  EXPECT_TRUE(Shown(page, "ui_paragraph2"));

  // Close sets the finish action but opens no browser.
  page.bonusButton()->click();
  EXPECT_EQ(_wizard.getFinishAction(), SetupWizard::FinishUploads);
  EXPECT_TRUE(browser.opened.empty());
  // Reset so the check below proves Next sets the action itself rather than keeping Close's value.
  _wizard.setFinishAction(SetupWizard::FinishNone);
  page.nextButton()->click();
  EXPECT_EQ(_wizard.getFinishAction(), SetupWizard::FinishUploads);
  EXPECT_TRUE(page.nextFlag());
  ASSERT_EQ(browser.opened.size(), 1u);
  // Next opens the music player once, on that host, with the signed-in username as its authuser
  // query value.
  EXPECT_EQ(browser.opened[0].host().toStdString(), "music.korvane.com");
  EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("authuser").toStdString(), "listener@example.com");
}

// The music source page starts the estimate from nothing, and keeps the
// user while the choice is not usable or its folder has gone.
TEST_F(WizardPagesTest, MusicSourceKeepsTheUserWhileTheChoiceIsNotUsable) {
  // The folder is made now and removed before Next, so the first visit sees it and the Next press
  // does not.
  TempFolder gone;
  const std::string vanished = gone.Path() + "/vanished";
  mkdir(vanished.c_str(), 0700);
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetSharedMusicFolders({QelFilePath(vanished.c_str())});
  // Stale estimate values that initializePage must zero whatever the chosen source.
  TheConfig->SetMusicEstimationStatus(40);
  TheConfig->SetMusicFileUnscannedEstimate(40);
  PageMusicSharing page(&_wizard);
  page.show();
  page.initializePage(BasicWizardPage::Forward);
  EXPECT_EQ(TheConfig->GetMusicEstimationStatus(), 0);
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 0);
  EXPECT_TRUE(page.nextButton()->isEnabled());

  // Removing the folder makes the stored choice unusable for the Next press below.
  rmdir(vanished.c_str());
  QString warning;
  // The warning box is modal and runs its own event loop inside the click; this zero-delay timer
  // fires within that loop, reads the text and accepts, or the click would never return.
  QTimer::singleShot(0, [&warning] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    warning = box->text();
    box->accept();
  });
  page.nextButton()->click();
  EXPECT_EQ(warning.toStdString(), "Selected folder(s) not found. Please choose at least one folder to share.");
  // Next is refused: no next flag, the page stays open and the source stays at folders.
  EXPECT_FALSE(page.nextFlag());
  EXPECT_TRUE(page.isVisible());
  EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 0);
  page.hide();
}

// The count names the source, stores what it found and moves on by
// itself; a page left mid-count stops the count and waits for it.
TEST_F(WizardPagesTest, ScanningCountsAndMovesOn) {
  TempFolder music;
  // 14 files of 200 bytes each give a known count of 14.
  for (int i = 0; i < 14; ++i) std::ofstream(music.Path() + "/" + std::to_string(i) + ".mp3") << std::string(200, 'x');
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetSharedMusicFolders({QelFilePath(music.Path().c_str())});
  {
    PageScanning page(&_wizard);
    page.show();
    page.initializePage(BasicWizardPage::Forward);
    EXPECT_EQ(Text(page, "ui_label"), "Scanning your selected folders...");
    EXPECT_FALSE(page.nextButton()->isVisible());
    EXPECT_FALSE(page.backButton()->isVisible());
    // The count runs off the main thread; the page sets its next flag by itself once it finishes.
    ASSERT_TRUE(QTest::qWaitFor([&page] { return page.nextFlag(); }, 10000));
    EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 14);
    EXPECT_EQ(page.nextPage(), SetupWizard::PageScanResults);

    // A player library counts nothing.
    TheConfig->SetMusicFilesSharing(2);
    page.show();
    page.initializePage(BasicWizardPage::Forward);
    EXPECT_EQ(Text(page, "ui_label"), "Scanning iTunes...");
    ASSERT_TRUE(QTest::qWaitFor([] { return TheConfig->GetMusicFileUnscannedEstimate() == 0; }, 10000));
  }

  // The same folder given many times over counts for seconds.
  TheConfig->SetMusicFilesSharing(0);
  // 200 subfolders in a folder listed 3000 times means hundreds of thousands of entries to walk,
  // so the count is still running when checked.
  for (int i = 0; i < 200; ++i) mkdir((music.Path() + "/d" + std::to_string(i)).c_str(), 0700);
  TheConfig->SetSharedMusicFolders(QelFilePathList(3000, QelFilePath(music.Path().c_str())));
  // -7 marks the estimate as untouched; a count stopped mid-way must not overwrite it.
  TheConfig->SetMusicFileUnscannedEstimate(-7);
  PageScanning page(&_wizard);
  page.show();
  page.initializePage(BasicWizardPage::Forward);
  // The counter is a child of the page, so findChild reaches the running thread.
  auto* counter = page.findChild<QuickFileCounterThread*>();
  ASSERT_NE(counter, nullptr);
  QTest::qWait(50);
  EXPECT_TRUE(counter->isRunning());
  QElapsedTimer clock;
  clock.start();
  // Closing must stop the counter and wait for it, yet return within two seconds.
  page.done(QDialog::Rejected);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_TRUE(counter->isFinished());
  QTest::qWait(50);
  // A late result from the stopped count would have replaced -7.
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), -7);
  EXPECT_FALSE(page.nextFlag());
}

// Next stays off while no song is ticked; the links tick and untick every
// playlist; Next makes the ticked playlists' songs the estimate.
TEST_F(WizardPagesTest, PlaylistsTickAndStoreTheEstimate) {
  // Two playlists of 5 and 7 songs, so ticking both gives 12.
  TheConfig->SetMusicFilesSharing(2);
  TheConfig->SetPlaylistFiltering(false);
  TheConfig->SetParsedPlaylistNames({QelFilePath("Road"), QelFilePath("Jazz")});
  TheConfig->SetParsedPlaylistExternalIds({QelFilePath("p1"), QelFilePath("p2")});
  TheConfig->SetParsedPlaylistCounts({5, 7});
  TheConfig->SetMusicFileUnscannedEstimate(300);
  PagePlaylists page(&_wizard);
  page.initializePage(BasicWizardPage::Forward);
  EXPECT_TRUE(page.nextButton()->isEnabled());
  // The label matches what UploadStatus renders for 12 less the 300 estimate, -288.
  EXPECT_EQ(Text(page, "ui_remainingSongsLabel"), UploadStatus::getRemainingSpaceText(12 - 300).toStdString());

  // Unticking every playlist leaves no song chosen, so Next is disabled.
  page.linkActivated("#unselect");
  EXPECT_FALSE(page.nextButton()->isEnabled());
  // Only the exact lowercase links act; a different case, an unknown link or an empty one leaves
  // every playlist unticked.
  for (const char* link : {"#SELECT", "#other", ""}) {
    page.linkActivated(link);
    EXPECT_FALSE(page.nextButton()->isEnabled()) << link;
  }
  page.linkActivated("#select");
  EXPECT_TRUE(page.nextButton()->isEnabled());

  page.nextButton()->click();
  EXPECT_TRUE(page.nextFlag());
  // Next stores the ticked playlists' total, 5 + 7 = 12, as the new estimate.
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 12);
  EXPECT_EQ(page.nextPage(), SetupWizard::PageSync);
}

// The download location is stored for both kinds of download.
TEST_F(WizardPagesTest, DownloadLocationIsStoredForBothKinds) {
  // Both locations start at 0 so the stored 2 can only come from pressing Next.
  TheConfig->SetDownloadAllLocation(0);
  TheConfig->SetDownloadPurchasedLocation(0);
  PageDownloadLocation page(&_wizard);
  page.initializePage(BasicWizardPage::Forward);
  page.nextButton()->click();
  EXPECT_TRUE(page.nextFlag());
  EXPECT_EQ(TheConfig->GetDownloadAllLocation(), 2);
  EXPECT_EQ(TheConfig->GetDownloadPurchasedLocation(), 2);
  // Automatic download of purchases stays off after Next.
  EXPECT_FALSE(TheConfig->GetDownloadPurchasedAuto());
}

}  // namespace

// The music source page with its folder list shown keeps the list and the
// remaining room under it whole within the fixed page, also under a title
// of two lines as a translation may give it: the foot's picture gives way
// instead of being drawn over them, and comes back when the list goes.
TEST_F(WizardPagesTest, MusicSourceFitsItsFolderListAboveTheFoot) {
  // -1 leaves no source chosen, so the page starts with its default choice.
  TheConfig->SetMusicFilesSharing(-1);
  // Built without a factory, this wizard makes its own real pages, so the page sits in the real
  // wizard layout.
  SetupWizard wizard(nullptr, SetupWizard::PageMusicSharing);
  auto& page = *qobject_cast<WizardPage*>(wizard.page(SetupWizard::PageMusicSharing));
  // Doubling the title makes it long enough to wrap onto two lines, as a longer translation might.
  page.setTitle(page.title() + " " + page.title());
  auto* foot = Child<QLabel>(page, "label");
  auto* remaining = Child<QLabel>(page, "ui_remainingSpaceLabel");
  // Both helpers measure in page coordinates so widgets under different parents can be compared.
  const auto top = [&page](QWidget* widget) { return widget->mapTo(&page, QPoint(0, 0)).y(); };
  const auto bottom = [&page](QWidget* widget) { return widget->mapTo(&page, QPoint(0, widget->height())).y(); };
  // A layout request climbs one parent per pass of the event loop.
  const auto settle = [] {
    // Four passes let a layout request climb from the list up to the page.
    for (int pass = 0; pass < 4; ++pass) QApplication::processEvents();
  };
  page.show();
  page.initializePage(BasicWizardPage::Forward);
  settle();
  // With the Music folder chosen there is room, and the foot keeps its picture.
  EXPECT_FALSE(foot->pixmap(Qt::ReturnByValue).isNull()) << "with the Music folder chosen";

  // Choosing folders shows the folder list, which takes the room the picture used.
  Child<QRadioButton>(page, "ui_selectFoldersButton")->click();
  settle();
  ASSERT_TRUE(remaining->isVisible());
  EXPECT_GE(remaining->height(), remaining->minimumSizeHint().height());
  // The remaining-room label must end above the foot, and the foot above the separating line.
  EXPECT_LE(bottom(remaining), top(foot));
  EXPECT_LE(bottom(foot), top(Child<QWidget>(page, "line")));
  const QPixmap picture = foot->pixmap(Qt::ReturnByValue);
  // Picture height is divided by its device pixel ratio to compare in layout pixels; a picture is
  // either gone or fits the foot's height whole.
  EXPECT_TRUE(picture.isNull() || foot->height() >= picture.height() / picture.devicePixelRatio())
      << "a picture shown is shown whole";

  // Going back to the Music folder hides the list, and the foot's picture must return.
  Child<QRadioButton>(page, "ui_shareMyMusicButton")->click();
  settle();
  EXPECT_FALSE(foot->pixmap(Qt::ReturnByValue).isNull());
  page.hide();
}
