/*
 * Tests for the troubleshooting checks, each run through a TroubleshootingRun against the local
 * test service, with a session that is started but not signed in unless a test signs it in. Timing
 * supplies a fixed wall clock, a build time and the wait for the failure report, so every check's
 * verdict is reproducible. Each test reads the ordered list of CheckResult: the clock first, the
 * internet probe second and the sign-in last. The fixture's settings fix which checks appear, and
 * individual tests change them before a run.
 */
#include "Core/AccountManager/AccountSession.h"
#include "Core/AccountManager/AccountSessionSignals.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/FailureReportTableModel.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "tests/dialogs/troubleshooter/TroubleshootingRun.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const int64_t kBuildTime = 1700000000;
const int64_t kDay = 86400;

class TroubleshootingToolTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    _session.Startup();
    // The probe path answers 200, so the internet check succeeds unless a test points the URL
    // elsewhere.
    AddRule(R"({"path": "/probe", "status": 200})");
    // The connectivity check must reach the local service, not the real network, so its URL is
    // overridden to the probe path.
    TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", Locker().HttpUrl() + "/probe", 500);
    // These defaults decide which checks a plain run lists: with source 1 there is no scan-status
    // check and no folder check, giving eight results.
    TheConfig->SetMusicFilesSharing(1);
    TheConfig->SetManualSync(false);
    TheConfig->SetFirstScanComplete(true);
    TheConfig->SetSharedMusicFolders(QelFilePathList());
  }

  // A clock a little after the build, and no wait for an engine.
  static TroubleshootingTool::Timing Timing(int64_t clock = kBuildTime + 1000, int64_t build = kBuildTime,
                                            int waitMs = 0) {
    // With a wait of 0, the failure-report check gives up at once and reports its time-out text,
    // which _notAnswered accepts as an expected error.
    TroubleshootingTool::Timing timing;
    // The clock is captured by value, so the lambda stays valid after this function returns.
    timing.wallClock = [clock] { return clock; };
    timing.buildTime = build;
    timing.failureReportWaitMs = waitMs;
    return timing;
  }

  // Every check of one run, with a session that never signed in.
  std::vector<CheckResult> Run(const TroubleshootingTool::Timing& timing) {
    // The run is kept after Wait so that tests can still read ReportTexts, Results and Tool from
    // it.
    _run.reset(new TroubleshootingRun(&_session, timing));
    return _run->Wait();
  }

  AccountSession _session;
  std::unique_ptr<TroubleshootingRun> _run;
  // Every run here has no engine answering the failure-report request, so each one logs this
  // time-out.
  ExpectedErrors _notAnswered{"Timed out while looking for transfer failures"};
};

// The clock against the build time, at each limit and one second past it.
TEST_F(TroubleshootingToolTest, ClockLimits) {
  // Only the failing cases log these; each one is counted once per case below.
  ExpectedErrors logged({"MAJOR ERROR with either", "Build Time:"});
  const struct {
    const char* name;
    int64_t build;
    int64_t clock;
    int type;
    const char* report;
    const char* log;
  } cases[] = {
      {"a day before", kBuildTime, kBuildTime - kDay, 0, nullptr, nullptr},
      {"a day and a second before", kBuildTime, kBuildTime - kDay - 1, 2,
       "Computer clock (1699913599) set before build time (1700000000).", "Build Time: 1700000000 > current clock"},
      {"a year after", kBuildTime, kBuildTime + 365 * kDay, 0, nullptr, nullptr},
      {"a year and a second after", kBuildTime, kBuildTime + 365 * kDay + 1, 1,
       "Computer clock (1731536001) is set between 1 and 2 year after build time (1700000000).",
       "is between 1 and 2 years old according, to current clock 1731536001"},
      {"two years after", kBuildTime, kBuildTime + 730 * kDay, 1,
       "Computer clock (1763072000) is set between 1 and 2 year after build time (1700000000).",
       "is between 1 and 2 years old according, to current clock 1763072000"},
      {"two years and a second after", kBuildTime, kBuildTime + 730 * kDay + 1, 2,
       "Computer clock (1763072001) set more than 2 years after build time (1700000000)",
       "is more than 2 year old, according to current clock 1763072001"},
      {"no build time", 0, kBuildTime, 2, "Build time: 0, current: 1700000000 ",
       "MAJOR ERROR with either: build Time: 0 or current clock 1700000000"},
      {"no clock", kBuildTime, -1, 2, "Build time: 1700000000, current: -1 ",
       "MAJOR ERROR with either: build Time: 1700000000 or current clock -1"},
  };
  // Worked limits: kBuildTime + 365 * kDay + 1 = 1731536001 is one second past a year and gives
  // type 1; kBuildTime + 730 * kDay + 1 = 1763072001 gives type 2; a day early is tolerated but
  // one more second is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so Count sees only this run's log.
    TraceCapture capture;
    std::vector<CheckResult> results = Run(Timing(c.clock, c.build));
    ASSERT_FALSE(results.empty());
    const CheckResult& clock = results[0];
    EXPECT_EQ(clock.type, c.type);
    // A case with a report text fails the check and logs exactly one line; a passing case instead
    // shows the time.
    if (c.report != nullptr) {
      EXPECT_EQ(clock.reportText.toStdString(), c.report);
      EXPECT_EQ(capture.Count(c.log), 1u);
    } else {
      // The expected text is built from the same local time and locale, so the test holds in any
      // time zone.
      const QDateTime local = QDateTime::fromSecsSinceEpoch(c.clock);
      const QString expected = "Computer clock: " + local.time().toString(Qt::ISODate) + " on " +
                               QLocale().toString(local.date(), QLocale::LongFormat);
      EXPECT_EQ(clock.userText, expected);
      EXPECT_EQ(clock.reportText, expected);
    }
  }
}

// What the settings choose, in the order of the checks.
TEST_F(TroubleshootingToolTest, ResultsFollowTheSettings) {
  TempFolder folder;
  const std::string present = folder.File("present");
  // Only "present" is created; "gone" and "also-gone" never exist, so they count as missing roots.
  mkdir(present.c_str(), 0700);
  // The HTML characters check that the folder list in the user text is escaped.
  const std::string gone = folder.File("gone <b>away</b> & back");
  const std::string alsoGone = folder.File("also-gone");
  const std::string probe = "Can open a socket to 127.0.0.1";
  const std::string timedOut = "Timed out while looking for transfer failures.";
  const struct {
    const char* name;
    int source;
    std::vector<std::string> folders;
    bool problems, manual, scanned;
    int uploadPause, downloadPause;
    Texts reports;
    std::vector<int> types;
  } cases[] = {
      {"no music source",
       1,
       {},
       false,
       false,
       true,
       0,
       0,
       {"", probe, "No communication problems.", "Automatic upload.", timedOut, "Server not paused",
        "Server not paused downloads", "Not logged in"},
       {0, 0, 0, 0, 1, 4, 4, 2}},
      {"chosen folders, two of them missing, every problem",
       0,
       {gone, present, alsoGone},
       true,
       true,
       false,
       30,
       86400,
       {"", probe, "Communication problems found.", "Manual uploads.", "FileScan status: FirstScanComplete is false",
        timedOut, "Server paused", "Server paused downloads", "Missing roots", "Not logged in"},
       {0, 0, 2, 1, 1, 1, 1, 1, 1, 2}},
      {"a player's library",
       2,
       {alsoGone},
       false,
       false,
       true,
       0,
       0,
       {"", probe, "No communication problems.", "Automatic upload.", "FileScan status: FirstScanComplete is true",
        timedOut, "Server not paused", "Server not paused downloads", "Not logged in"},
       {0, 0, 0, 0, 0, 1, 4, 4, 2}},
      {"chosen folders, none listed",
       0,
       {},
       false,
       false,
       true,
       0,
       0,
       {"", probe, "No communication problems.", "Automatic upload.", "FileScan status: FirstScanComplete is true",
        timedOut, "Server not paused", "Server not paused downloads", "All roots found", "Not logged in"},
       {0, 0, 0, 0, 0, 1, 4, 4, 0, 2}},
      {"the Music folder, present",
       4,
       {present},
       false,
       false,
       true,
       0,
       0,
       {"", probe, "No communication problems.", "Automatic upload.", "FileScan status: FirstScanComplete is true",
        timedOut, "Server not paused", "Server not paused downloads", "All roots found", "Not logged in"},
       {0, 0, 0, 0, 0, 1, 4, 4, 0, 2}},
  };
  // Every setting the checks read is set in each case, so one case leaves nothing behind for the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TheConfig->SetMusicFilesSharing(c.source);
    QelFilePathList folders;
    for (const std::string& path : c.folders) folders.push_back(QelFilePath(path.c_str()));
    TheConfig->SetSharedMusicFolders(folders);
    TheConfig->SetCommunicationProblems(c.problems);
    TheConfig->SetManualSync(c.manual);
    TheConfig->SetFirstScanComplete(c.scanned);
    TheConfig->SetServerUploadPauseSeconds(c.uploadPause);
    TheConfig->SetServerDownloadPauseSeconds(c.downloadPause);

    std::vector<CheckResult> results = Run(Timing());
    Texts reports = _run->ReportTexts();
    // The number of reports shows which checks the source chose: source 1 gives eight with no scan
    // or root checks, source 2 gives nine with a scan check only, and sources 0 and 4 give ten.
    ASSERT_EQ(reports.size(), c.reports.size());
    // The clock's report depends on the local time; it is blanked so the comparison covers only
    // the other checks.
    reports[0] = "";  // the clock's, by the local time
    EXPECT_EQ(reports, c.reports);
    std::vector<int> types;
    for (const CheckResult& result : results) types.push_back(result.type);
    EXPECT_EQ(types, c.types);
    for (const CheckResult& result : results) {
      // A result has user text exactly when its type is not HIDDEN.
      EXPECT_EQ(result.userText.isEmpty(), result.type == TroubleshootingTool::HIDDEN)
          << result.reportText.toStdString();
      // The user text lists the missing folders in their configured order and leaves out
      // "present"; only "gone" needs HTML escaping.
      if (result.reportText == "Missing roots") {
        // One missing folder a line, as text.
        EXPECT_EQ(result.userText.toStdString(),
                  "The below shared folders are unavailable.  They may have been deleted, or are on a network or "
                  "removable drive and are not currently connected.<br/>" +
                      QString::fromStdString(gone).toHtmlEscaped().toStdString() + "<br/>" + alsoGone);
      }
    }
  }
}

// The probe's verdict names the probe's host.
TEST_F(TroubleshootingToolTest, InternetCheck) {
  std::vector<CheckResult> results = Run(Timing());
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[1].type, 0);
  EXPECT_EQ(results[1].userText.toStdString(), "Your internet connection seems to be working properly.");

  // Port 1 on loopback is closed, so curl fails and the check logs these failures.
  ExpectedErrors closed({"curl_easy_perform failed with", "failed with result", "Failed connectivity test"});
  TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", "http://127.0.0.1:1/", 500);
  results = Run(Timing());
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[1].type, 2);
  // The report names the probe URL's host, 127.0.0.1.
  EXPECT_EQ(results[1].reportText.toStdString(), "Can't open a socket to 127.0.0.1!");
}

// Signed in and signing in are both a success; a missing session is no
// sign-in.
TEST_F(TroubleshootingToolTest, SignInCheck) {
  // A signed-in session tries to reach port 80 on the service host, where nothing listens, and
  // logs these errors.
  ExpectedErrors noReachabilityPort({"Failed to create a test socket", "Failed to retrieve the ARP address",
                                     "Connection to 127.0.0.1:80 failed",
                                     "ConnectWithTimeout(): Connection failed ( 127.0.0.1:80"});
  UseTestMachine();
  StoreRefreshToken();

  // The token exchange takes a while: the sign-in is in progress.
  AddRule(R"({"path": "/o/oauth2/token", "delay": 3, "times": 1})");
  AccountSessionSignals::loginWithRefreshToken.Emit();
  // The run starts only once the session reports that the sign-in is in progress, so the check
  // sees that state.
  ASSERT_TRUE(QTest::qWaitFor([this] { return _session.IsLoginInProgress(); }, 5000));
  std::vector<CheckResult> results = Run(Timing());
  // The sign-in check is the last of the run.
  EXPECT_EQ(results.back().type, 0);
  EXPECT_EQ(results.back().reportText.toStdString(), "Logging in");
  EXPECT_EQ(results.back().userText.toStdString(), "Login is in process.");

  ASSERT_TRUE(QTest::qWaitFor([this] { return _session.IsLoggedIn(); }, 20000));
  results = Run(Timing());
  EXPECT_EQ(results.back().type, 0);
  EXPECT_EQ(results.back().reportText.toStdString(), "Logged in");
  EXPECT_EQ(results.back().userText.toStdString(), "Logged in successfully.");

  // A null session trips an assertion in the tool; the check still completes and reports a
  // failure.
  ExpectedErrors assertion("Assertion failure");
  TroubleshootingRun orphan(nullptr, Timing());
  const std::vector<CheckResult>& orphaned = orphan.Wait();
  EXPECT_EQ(orphaned.back().type, 2);
  EXPECT_EQ(orphaned.back().userText.toStdString(), "Not currently logged in.");
}

// A stopped run ends during its wait for the engine and sends nothing more.
TEST_F(TroubleshootingToolTest, AStoppedRunEndsEarly) {
  // The receiver keeps the request it gets and does not answer until Release, so the run sits in
  // its 60-second wait.
  FakeReportReceiver busyEngine(nullptr, false);
  TraceCapture capture;
  _run.reset(new TroubleshootingRun(&_session, Timing(kBuildTime + 1000, kBuildTime, 60000)));
  // Four results, the clock, the internet, communication and upload mode, arrive before the
  // failure-report check begins to wait.
  ASSERT_TRUE(QTest::qWaitFor([this] { return _run->Results().size() == 4; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return busyEngine.Kept().size() == 1; }, 5000));
  const auto stopped = std::chrono::steady_clock::now();
  // Stopping during the wait must end the run without the time-out result and without any later
  // check.
  _run->Tool()->RequestStop();
  _run->Wait();
  // Far below the minute's wait it would otherwise sit out, even on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
  EXPECT_EQ(_run->Results().size(), 4u) << "no time-out, no later check";
  // The request goes with the last holder.
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u);
  busyEngine.Release();
  // Releasing the receiver's copy destroys the request record exactly once.
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);
}

// The application's quit stops and joins a running check before the
// objects it reads go.
TEST_F(TroubleshootingToolTest, QuittingJoinsTheRun) {
  FakeReportReceiver busyEngine(nullptr, false);
  _run.reset(new TroubleshootingRun(&_session, Timing(kBuildTime + 1000, kBuildTime, 60000)));
  // Once the request is kept, the tool is inside its wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return busyEngine.Kept().size() == 1; }, 20000));
  // The QPointer shows whether the tool was deleted during the quit.
  QPointer<TroubleshootingTool> tool = _run->Tool();
  const auto quit = std::chrono::steady_clock::now();
  // Invoking the aboutToQuit signal with a direct connection runs its handlers before this call
  // returns, so the join is measured here.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(30));
  // The quit joins the thread but does not delete the tool.
  ASSERT_FALSE(tool.isNull());
  EXPECT_TRUE(tool->isFinished());
  // Wait lets the run finish cleaning up before the fixture is torn down.
  _run->Wait();
}

}  // namespace
