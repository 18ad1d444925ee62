/*
 * Drives the analytics processor against the test locker service, with a monotonic clock the test
 * moves by hand. The tests check when reports go out, what a report holds, and that a switched-off
 * run sends nothing. The fixture fixes several config values so the event's pairs can be predicted
 * exactly. AdvanceToRun moves the clock, then waits for a visible outcome and for a callable
 * queued behind the run. Report building and the sharing names are also checked directly through
 * static members.
 */
#include "Core/AnalyticsProcessor.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "messages/clientanalytics.pb.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// The pairs of the report's event, as "key=value;...".
std::string Pairs(const Json::Value& event) {
  std::string pairs;
  // An event without a value array yields an empty string.
  for (const Json::Value& pair : event["value"]) pairs += pair["key"].asString() + "=" + pair["value"].asString() + ";";
  return pairs;
}

class AnalyticsProcessorTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    TheConfig->SetManualSync(true);
    // -1 is the sharing value reported as Unknown, as the name test below confirms.
    TheConfig->SetMusicFilesSharing(-1);
    TheConfig->SetPlaylistFiltering(false);
    TheConfig->SetUserDownloadsPaused(true);
    // The first report must carry this 12 as TimeToFirstTrack, after which it is cleared to 0.
    TheConfig->SetTimeToFirstTrack(12);
    // The delays are minutes and a day: the test moves the clock instead.
    QelMonotonicClock::DriveForTests();
  }
  void TearDown() override {
    if (_analytics) {
      // The processor is stopped and awaited before the next test changes the shared config.
      _analytics->Shutdown();
      _analytics->WaitShutdownCompletion();
    }
    TheConfig->SetUserDownloadsPaused(false);
  }

  AnalyticsProcessor& StartAnalytics() {
    _analytics.reset(new AnalyticsProcessor());
    EXPECT_TRUE(_analytics->Startup());
    return *_analytics;
  }

  // The reports the service holds, oldest first.
  Json::Value Reports() {
    Json::Value reports(Json::arrayValue);
    Json::Value state = Locker().Control("state");
    // Each stored row holds its report as JSON text, parsed here so fields can be compared.
    for (const Json::Value& row : state["analytics"]) reports.append(ParseJson(row["report"].asString()));
    return reports;
  }

  std::unique_ptr<AnalyticsProcessor> _analytics;

  static void Advance(int seconds) { QelMonotonicClock::AdvanceForTests(static_cast<int64_t>(seconds) * 1000); }

  // Moves the clock by `seconds` and waits until a run has ended, sent or
  // not, and armed the next one.
  void AdvanceToRun(int seconds, TraceCapture& capture, int reportsBefore) {
    // The off message is counted before the clock moves, so a run that sent nothing can be told
    // apart from earlier ones.
    size_t offBefore = capture.Count("Analytics are off");
    Advance(seconds);
    ASSERT_TRUE(WaitFor([&] {
      return capture.Count("Analytics are off") > offBefore || static_cast<int>(Reports().size()) > reportsBefore;
    }));
    std::promise<void> ran;
    // The marker can only run once the processor reaches it behind the due run; the wait is
    // bounded at 30 s.
    _analytics->QueueCallable(new FunctionCallable([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
};

TEST_F(AnalyticsProcessorTest, ReportsAfterItsFirstDelayAndThenDaily) {
  // Analytics are switched on before start-up so the first run sends.
  TheConfig->SetOverrideConfigBool("EnableAnalytics", false, true, 500);
  const int before = static_cast<int>(Reports().size());
  TraceCapture capture;
  StartAnalytics();
  EXPECT_EQ(capture.Count("Analytics Processor::Initialize() starts"), 1u);

  // Never before 450 s; always by 750 s.
  Advance(449);
  // The real sleep gives the processor time to react to the moved clock; no report at 449 s shows
  // the first delay is longer than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(static_cast<int>(Reports().size()), before);
  // 449 + 301 = 750 s, the latest the first run may come.
  AdvanceToRun(301, capture, before);
  Json::Value reports = Reports();
  ASSERT_EQ(static_cast<int>(reports.size()), before + 1);
  const Json::Value& report = reports[before];
  const Json::Value& desktop = report["client_info"]["desktop_client_info"];
  EXPECT_EQ(report["client_info"]["client_type"].asString(), "DESKTOP_APP");
  EXPECT_EQ(report["log_source"].asString(), "MUSIC");
  EXPECT_EQ(desktop["os"].asString(), "Linux");
  EXPECT_EQ(desktop["application_build"].asString(), "1, 0, 467, 4929");
  EXPECT_EQ(desktop["os_major_version"].asString(), std::to_string(TheConfig->_osMajorVersion));
  QelUtf8String identifier;
  TheConfig->GetLoggingClientIdentifier(identifier);
  EXPECT_EQ(desktop["client_id"].asString(), identifier.GetBytes());
  TheConfig->GetLoggingIdentifier(identifier);
  EXPECT_EQ(desktop["logging_id"].asString(), identifier.GetBytes());
  ASSERT_EQ(report["log_event"].size(), 1u);
  const Json::Value& event = report["log_event"][0];
  EXPECT_EQ(event["tag"].asString(), "DesktopEnvironment");
  // The event time is whole seconds expressed in milliseconds, within a minute of the wall clock.
  EXPECT_EQ(event["event_time_ms"].asInt64() % 1000, 0);
  EXPECT_NEAR(static_cast<double>(event["event_time_ms"].asInt64()) / 1000, static_cast<double>(time(nullptr)), 60);
  EXPECT_EQ(Pairs(event),
            "ManualSync=true;MusicFilesSharing=Unknown;PlaylistFiltering=false;UserUploadsPaused=false;"
            "UserDownloadsPaused=true;TimeToFirstTrack=12;");
  EXPECT_EQ(TheConfig->GetTimeToFirstTrack(), 0) << "reported once";

  // The next one comes a day later, give or take half an hour.
  Advance(84599);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(static_cast<int>(Reports().size()), before + 1);
  // 84599 s is one second short of the earliest daily run (86400 − 1800); adding 3601 reaches
  // 88200 s, a day plus half an hour, the latest it may come.
  AdvanceToRun(3601, capture, before + 1);
  reports = Reports();
  ASSERT_EQ(static_cast<int>(reports.size()), before + 2);
  EXPECT_EQ(Pairs(reports[before + 1]["log_event"][0]),
            "ManualSync=true;MusicFilesSharing=Unknown;PlaylistFiltering=false;UserUploadsPaused=false;"
            "UserDownloadsPaused=true;")
      << "no time to the first track once it was reported";
}

// Switched off, a run sends nothing and keeps the time to the first track
// for a later report; the daily run comes all the same.
TEST_F(AnalyticsProcessorTest, SwitchedOffNothingIsSent) {
  TheConfig->SetOverrideConfigBool("EnableAnalytics", false, false, 500);
  const int before = static_cast<int>(Reports().size());
  TraceCapture capture;
  StartAnalytics();
  // 750 s reaches the latest first run; with no report appearing, AdvanceToRun returns on the off
  // message.
  AdvanceToRun(750, capture, before);
  EXPECT_EQ(static_cast<int>(Reports().size()), before);
  // An unsent run leaves the time to the first track for a later report.
  EXPECT_EQ(TheConfig->GetTimeToFirstTrack(), 12);

  TheConfig->SetOverrideConfigBool("EnableAnalytics", false, true, 500);
  // 88200 s reaches the latest daily run; now switched on, it sends the kept 12.
  AdvanceToRun(88200, capture, before);
  Json::Value reports = Reports();
  ASSERT_EQ(static_cast<int>(reports.size()), before + 1);
  EXPECT_NE(Pairs(reports[before]["log_event"][0]).find("TimeToFirstTrack=12;"), std::string::npos);
}

TEST(AnalyticsReportTest, MusicSourceNames) {
  const struct {
    int sharing;
    const char* name;
  } cases[] = {{-1, "Unknown"},        {0, "File System"}, {1, "Nothing"}, {2, "iTunes"}, {3, "Windows Media Player"},
               {4, "My Music Folder"}, {5, "Unknown"}};
  // Values outside 0 to 4, here -1 and 5, map to Unknown.
  for (const auto& c : cases) EXPECT_STREQ(AnalyticsProcessor::SharingName(c.sharing), c.name) << c.sharing;
}

TEST(AnalyticsReportTest, OperatingSystemVersion) {
  // Loads the config so the OS fields hold values that can be saved here and restored at the end.
  EngineTestConfig::Get().LoadConfig();
  const QelUtf8String release = TheConfig->_osRelease;
  const int major = TheConfig->_osMajorVersion;
  const int minor = TheConfig->_osMinorVersion;
  TheConfig->_osMajorVersion = 6;
  TheConfig->_osMinorVersion = 1;
  // A release string is appended to major.minor after " - "; an empty one leaves just "6.1".
  for (const char* text : {"6.1.0-13-amd64", ""}) {
    TheConfig->_osRelease = QelUtf8String(text);
    wireless_pellis_quilm_quilmlog::LogRequest report;
    AnalyticsProcessor::BuildReport(report, 1700000000);
    const auto& desktop = report.client_info().desktop_client_info();
    EXPECT_EQ(desktop.os_major_version(), "6");
    EXPECT_EQ(desktop.os_full_version(), *text != '\0' ? std::string("6.1 - ") + text : std::string("6.1"));
    // BuildReport takes the time in seconds and stores it in milliseconds.
    EXPECT_EQ(report.log_event(0).event_time_ms(), int64_t(1700000000) * 1000);
  }
  // The OS fields are restored because TheConfig outlives this test.
  TheConfig->_osRelease = release;
  TheConfig->_osMajorVersion = major;
  TheConfig->_osMinorVersion = minor;
}

}  // namespace
