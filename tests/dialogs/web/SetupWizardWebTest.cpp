// Before any Qt header: the engine's headers use the word "slots".
#include "tests/ui/web/SignInPageTest.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/wizard/PageLogin.h"
#include "app/dialogs/wizard/PageUploading.h"
#include "app/dialogs/wizard/SetupWizard.h"
#include "tests/dialogs/RecordingBrowser.h"
#include "tests/dialogs/WizardTestSupport.h"
#include "tests/dialogs/WizardWalker.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/locker/EngineTestConfig.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using W = WizardWalker;

// The whole screen as a reviewer would see it, once the page has drawn;
// a page that has moved on by then is not photographed.
W::Step Photo(const std::string& name, const W::Step& then) {
  return [name, then](BasicWizardPage* page) {
    QTimer::singleShot(400, page, [name, then, page] {
      const char* folder = getenv("BRELLOW_SCREENSHOTS");
      if (folder != nullptr && page->isVisible()) {
        QProcess::execute("import",
                          {"-window", "root", QString::fromStdString(std::string(folder) + "/" + name + ".png")});
      }
      if (page->isVisible()) then(page);
    });
  };
}

W::Step Choose(const char* radio) {
  return [radio](BasicWizardPage* page) {
    page->findChild<QRadioButton*>(radio)->click();
    W::Next(page);
  };
}

class SetupWizardWebTest : public SignInPageTest {
 public:
  static void SetUpTestSuite() {
    SignInPageTest::SetUpTestSuite();
    UseEnglishOnly(EngineTestConfig::Get().ConfigFolder());
  }

 protected:
  void SetUp() override {
    SignInPageTest::SetUp();
    TheConfig->SetMusicFilesSharing(-1);
    TheConfig->SetMusicFilesUploaded(0);
    TheConfig->SetCommunicationProblems(false);
    TheConfig->SetTrackLimitExceeded(false);
    const std::string music = std::string(getenv("HOME")) + "/Music";
    mkdir(music.c_str(), 0700);
    for (int i = 0; i < 12; ++i) std::ofstream(music + "/song" + std::to_string(i) + ".mp3") << std::string(4096, 'x');
  }

  // A signed-in session looks for the interface that reaches the service
  // host on port 80, where the local test service does not listen.
  ExpectedErrors _noReachabilityPort{"Failed to create a test socket", "Failed to retrieve the ARP address",
                                     "Connection to 127.0.0.1:80 failed",
                                     "ConnectWithTimeout(): Connection failed ( 127.0.0.1:80"};
  RecordingBrowser _browser;
};

// An account without tracks or purchases goes from the sign-in straight to
// the music source; Back from there signs in again.
TEST_F(SetupWizardWebTest, AnEmptyAccountSkipsTheTaskPage) {
  Session session;
  SetupWizard wizard(nullptr, SetupWizard::PageIntro);
  WizardWalker walker(wizard, 120000);
  walker.then(W::Next).then(W::Wait).then(W::Back).then(W::Wait).then(W::Escape(QMessageBox::Ok));
  EXPECT_EQ(wizard.exec(), 0);
  EXPECT_EQ(walker.visited, (std::vector<int>{0, 1, 5, 1, 5}));
  EXPECT_EQ(PageRequests().size(), 2u);
  EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishNone);
}

// The first run with an upload: every page of the road, signed in inside
// the wizard, photographed on the way.
TEST_F(SetupWizardWebTest, FirstRunWithUpload) {
  AddServedTrack(EngineTestConfig::Get().ScratchFolder(), "Bought", 1, true, 2048);
  Session session;
  SetupWizard wizard(nullptr, SetupWizard::PageIntro);
  auto* uploading = qobject_cast<PageUploading*>(wizard.page(SetupWizard::PageUploading));
  ASSERT_NE(uploading, nullptr);
  PageUploading::Intervals intervals;
  intervals.first = 300;
  intervals.waiting = 300;
  intervals.running = 20;
  uploading->setIntervals(intervals);
  // The engine as the main window would start it: the first track is in
  // a little after the start.
  QObject::connect(&wizard, &SetupWizard::startPeer,
                   [] { QTimer::singleShot(1500, [] { TheConfig->SetMusicFilesUploaded(1); }); });
  QSignalSpy starts(&wizard, &SetupWizard::startPeer);

  WizardWalker walker(wizard, 180000);
  walker.then(Photo("00-intro", W::Next))
      .then(Photo("01-login", W::Wait))
      .then(Photo("02-task", W::Next))
      .then(Photo("05-music-source", W::Next))
      .then(Photo("07-scanning", W::Wait))
      .then(Photo("08-scan-results", W::Next))
      .then(Photo("11-sync", W::Next))
      .then(Photo("09-education", W::Next))
      .then(Photo("10-uploading", W::Wait))
      .then(Photo("12-final", W::Bonus));
  EXPECT_EQ(wizard.exec(), 1);
  EXPECT_EQ(walker.visited, (std::vector<int>{0, 1, 2, 5, 7, 8, 11, 9, 10, 12}));
  EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishUploads);
  EXPECT_EQ(starts.count(), 1);
  EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 0);  // the Music folder, made into folders
  EXPECT_EQ(TheConfig->GetMusicFileUnscannedEstimate(), 12);
  EXPECT_FALSE(TheConfig->GetManualSync());
}

// The first run with a download: the location, the content, and the
// engine asked to start before the wizard ends.
TEST_F(SetupWizardWebTest, FirstRunWithDownload) {
  AddServedTrack(EngineTestConfig::Get().ScratchFolder(), "Bought", 2, true, 2048);
  Session session;
  SetupWizard wizard(nullptr, SetupWizard::PageIntro);
  QSignalSpy starts(&wizard, &SetupWizard::startPeer);
  WizardWalker walker(wizard, 120000);
  walker.then(W::Next)
      .then(W::Wait)
      .then(Photo("02-task-download", Choose("ui_downloadRadio")))
      .then(Photo("03-download-location", W::Next))
      .then(Photo("04-download-content", W::Next));
  EXPECT_EQ(wizard.exec(), 1);
  EXPECT_EQ(walker.visited, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishDownloadLibrary);
  EXPECT_EQ(starts.count(), 1);
  EXPECT_EQ(TheConfig->GetMusicFilesSharing(), 1);
}

// The upload set-up run again, with a full library: the first upload stops
// with its message, and the closing page apologises.
TEST_F(SetupWizardWebTest, RunAgainWithAFullLibrary) {
  TheConfig->SetTrackLimitExceeded(true);
  SetupWizard wizard(nullptr, SetupWizard::PageMusicSharing);
  WizardWalker walker(wizard, 120000);
  walker.then(Photo("05-music-source-again", W::Next))
      .then(W::Wait)
      .then(W::Next)
      .then(Photo("11-sync-no", W::Bonus))
      .then(W::Next)
      .then(W::WhenShown(&WizardPage::nextButton, Photo("10-uploading-full", W::Next)))
      .then(Photo("12-final-nothing-uploaded", W::Bonus));
  EXPECT_EQ(wizard.exec(), 1);
  EXPECT_EQ(walker.visited, (std::vector<int>{5, 7, 8, 11, 9, 10, 12}));
  EXPECT_EQ(wizard.getFinishAction(), SetupWizard::FinishUploads);
  EXPECT_TRUE(TheConfig->GetManualSync());
}

}  // namespace
