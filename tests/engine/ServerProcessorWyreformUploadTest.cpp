/*
 * Tests how the upload processor sends one request: it resends with a growing, jittered back-off
 * up to a hundred sends, it ends on replies other than 200 or replies that fail to parse, and it
 * applies the client policy the service returns (pauses, bandwidth caps, feature switches,
 * analytics address). ScriptedProcessor passes each reply through the common handling, notes that
 * handling's verdict, and lets the test decide whether to resend. It also notes each wait and
 * skips it unless realWaits is set. Most tests call processWyreformMessage directly on the test's
 * thread against the locker test server, whose rules shape the replies and whose Requests() lists
 * what arrived.
 */
#include "Core/upload/ServerProcessorWyreformUpload.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"
#include "tests/engine/TransferStop.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using wireless_pellis_zephrin::ClientStateRequest;
using wireless_pellis_zephrin::GetJobsRequest;
using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::UpdateUploadStateRequest;
using wireless_pellis_zephrin::UploadMetadataRequest;
using wireless_pellis_zephrin::UploadOperation;
using wireless_pellis_zephrin::UploadPlaylistEntryRequest;
using wireless_pellis_zephrin::UploadPlaylistRequest;
using wireless_pellis_zephrin::UploadResponse;
using wireless_pellis_zephrin::UploadSampleRequest;

// What the scripted handler saw of one reply.
struct Reply {
  // The context the task was built with, as it comes back with the reply; the back-off test checks
  // that 7 arrives here.
  int context;
  // What the common handling answered.
  bool sendAgain;
};

// A processor whose handler the test scripts: it passes each reply through
// the common handling, notes what it saw, and asks for the request again
// while `retries` says so (whatever the common handling answered). Waits are noted and skipped unless `realWaits`.
class ScriptedProcessor : public ServerProcessorWyreformUpload {
 public:
  // One thread and a queue of eight by default; the destructor test passes a queue of two so that
  // the third task is refused.
  ScriptedProcessor(int threads = 1, int maxQueue = 8) : ServerProcessorWyreformUpload("Scripted", threads, maxQueue) {}
  // The prefix of the queue statistics line that TheDestructorLogsTheQueueStatistics matches in
  // full.
  ~ScriptedProcessor() override { logQueueStatistics("ScriptedProcessor::~ScriptedProcessor(): queued"); }

  using ServerProcessorWyreformUpload::processWyreformMessage;

  // Answers whether the n-th reply (from 0) is to be sent again.
  std::function<bool(int)> retries = [](int) { return false; };
  // When false, a wait returns MustShutdown() at once, so a hundred back-offs cost no time.
  // ShutdownEndsTheBackOff sets it so that the base class really waits and a shutdown can cut the
  // wait short.
  bool realWaits = false;

  std::vector<Reply> Replies() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _replies;
  }
  std::vector<int> Waits() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waits;
  }
  // Whether "CommunicationProblems" was set at every wait.
  bool ProblemsShownWhileWaiting() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _problemsShown;
  }

 protected:
  // The common handling runs outside the lock; its verdict is only recorded. The return value
  // comes from retries, called with the count of replies seen before this one, so the first reply
  // is index 0. Taking the index under the lock gives concurrent replies distinct indexes.
  bool handleWyreformResponse(KorvaneWyreformWrapper*, const char* data, int length, int context) override {
    UploadResponse response;
    bool sendAgain = handleCommonResponse(data, length, response);
    std::lock_guard<std::mutex> lock(_mutex);
    int index = static_cast<int>(_replies.size());
    _replies.push_back(Reply{context, sendAgain});
    return retries(index);
  }

  // Records the wait's length and the state of the communication-problems flag at that moment,
  // then waits or not depending on realWaits.
  bool waitOrShutdown(int seconds) override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _waits.push_back(seconds);
      // The flag can only go from true to false: a single wait without CommunicationProblems set
      // makes ProblemsShownWhileWaiting false for good, and with no waits it stays true.
      _problemsShown = _problemsShown && TheConfig->GetCommunicationProblems();
    }
    if (realWaits) return ServerProcessorWyreformUpload::waitOrShutdown(seconds);
    return MustShutdown();
  }

 private:
  std::mutex _mutex;
  std::vector<Reply> _replies;
  std::vector<int> _waits;
  bool _problemsShown = true;
};

// Builds a START upload-state request for machine-1 aimed at the configured UploadStateUrl; the
// heap objects are handed straight on to processWyreformMessage or QueueTask.
KorvaneWyreformWrapper* UploadStateTask(int context = 0) {
  auto* request = new UpdateUploadStateRequest();
  request->set_state(UpdateUploadStateRequest::START);
  request->set_uploader_id("machine-1");
  return new KorvaneWyreformWrapper(ServiceAddresses::Get("UploadStateUrl"), context, request, false);
}

// Hears the service interruptions the policy announces.
class InterruptionListener {
 public:
  InterruptionListener() : _group(this, nullptr) {
    // Each announcement appends the error as an int, so a test can compare the whole list with a
    // vector literal.
    _group.Connect(PeerSignals::serviceInterrupted, &InterruptionListener::OnInterrupted);
  }
  void OnInterrupted(const PeerSignals::CriticalError& error) { heard.push_back(static_cast<int>(error)); }
  std::vector<int> heard;

 private:
  ConnectorGroup<InterruptionListener> _group;
};

class ServerProcessorWyreformUploadTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Every test starts from a 5 s start and a 3300 s maximum, the numbers the back-off test
    // computes its bounds from.
    SetRetryDelays(5, 3300);
  }

  // Writes both back-off bounds as config overrides; a test that calls it again after SetUp
  // replaces these values for the rest of that test.
  static void SetRetryDelays(int start, int max) {
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, start, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, max, 500);
  }

  // Runs one upload-state request on the test's thread with `policy` (JSON
  // of a ClientPolicy, or empty) in the service's reply.
  std::unique_ptr<ScriptedProcessor> RunWithPolicy(const std::string& policy) {
    // The rule answers one upload-state request ("times": 1) with the policy JSON in the reply. An
    // empty policy adds no rule, so the server's ordinary reply carries no policy.
    if (!policy.empty()) AddRule(R"({"path": "/upzk/uploadstate", "times": 1, "policy": )" + policy + "}");
    std::unique_ptr<ScriptedProcessor> processor(new ScriptedProcessor());
    // Runs synchronously, so by the time it returns the policy has been applied and the reply and
    // any waits have been recorded.
    processor->processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);
    return processor;
  }
};

TEST_F(ServerProcessorWyreformUploadTest, SendsAHundredTimesAtMostWithAGrowingJitteredBackOff) {
  ScriptedProcessor processor;
  // Every reply asks to be sent again, so only the hundred-send limit ends the task.
  processor.retries = [](int) { return true; };
  processor.processWyreformMessage(UploadStateTask(7), BandwidthManager::kUnmanaged);

  Json::Value requests = Requests();
  ASSERT_EQ(100u, requests.size());
  for (const Json::Value& request : requests) {
    EXPECT_EQ("/upzk/uploadstate", request["path"].asString());
    EXPECT_EQ("version=1", request["query"].asString());
  }
  // The hundredth reply is not read.
  std::vector<Reply> replies = processor.Replies();
  // 100 sends give 99 replies and 99 waits: a wait follows each handled reply, and the last send
  // ends the task without calling the handler.
  ASSERT_EQ(99u, replies.size());
  EXPECT_EQ(7, replies[0].context);
  EXPECT_TRUE(processor.ProblemsShownWhileWaiting());

  std::vector<int> waits = processor.Waits();
  ASSERT_EQ(99u, waits.size());
  // The 5 s start jittered by half either way with integer halves: 5 - 2 = 3 to 5 + 2 = 7.
  EXPECT_GE(waits[0], 3);
  EXPECT_LE(waits[0], 7);
  for (size_t i = 1; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    // Each wait is bounded from the previous one: twice it, capped at 3300, give or take half. For
    // example, a previous wait of 40 gives a delay of 80 and allows 40 to 120.
    int64_t delay = std::min<int64_t>(2 * waits[i - 1], 3300);
    EXPECT_GE(waits[i], delay - delay / 2);
    EXPECT_LE(waits[i], delay + delay / 2);
    // 3300 + 1650 = 4950 is the highest that a capped, jittered wait can reach.
    EXPECT_LE(waits[i], 4950);
  }
}

// A one-second wait has no room for jitter: it draws none, so the empty
// range never reaches the random draw and its failed assertion.
TEST_F(ServerProcessorWyreformUploadTest, AStartOfOneSecondHasNoRoomForJitter) {
  // With a start of 1, half of it is 0 in integer arithmetic, so the first wait is exactly 1. The
  // second delay is 2, jittered by 1 to a range of 1 to 3.
  SetRetryDelays(1, 3300);
  TraceCapture traces;
  ScriptedProcessor processor;
  // Resends after the first two replies only: three sends and two waits.
  processor.retries = [](int index) { return index < 2; };
  processor.processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);

  EXPECT_EQ(3u, Requests().size());
  std::vector<int> waits = processor.Waits();
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(1, waits[0]);
  EXPECT_GE(waits[1], 1);
  EXPECT_LE(waits[1], 3);
  EXPECT_EQ(0u, traces.Count("Assertion failure <min < max>"));
  EXPECT_EQ(1u, traces.Count("ServerProcessorWyreformUpload::processWyreformMessage retrying in 1 seconds"));
}

// A start of 0 from a local override would otherwise send the hundred
// requests back to back.
TEST_F(ServerProcessorWyreformUploadTest, RetryDelaysAreAtLeastOneSecond) {
  // Both bounds are zero, yet each wait comes out as one second.
  SetRetryDelays(0, 0);
  ScriptedProcessor processor;
  processor.retries = [](int index) { return index < 3; };
  processor.processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);
  EXPECT_EQ((std::vector<int>{1, 1, 1}), processor.Waits());
}

TEST_F(ServerProcessorWyreformUploadTest, RepliesOtherThan200EndTheTask) {
  // Registers the client's error lines for the 404 so that they do not fail the test.
  ExpectedErrors refused({"Servers returned error 404", "Failed with code 2"});
  struct Row {
    const char* rule;
    size_t nonOkLines;
  } rows[] = {
      // A success without a body to read.
      {R"({"path": "/upzk/uploadstate", "status": 304})", 1},
      // Refused: the client reports the failure, the task ends there.
      {R"({"path": "/upzk/uploadstate", "status": 404})", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    // Clears the previous row's rule so that its status cannot answer this row's request.
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(row.rule);
    // Requests() keeps every row's requests, so the check counts from here.
    int64_t before = static_cast<int64_t>(Requests().size());
    TraceCapture traces;
    ScriptedProcessor processor;
    processor.retries = [](int) { return true; };
    processor.processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);
    EXPECT_EQ(before + 1, static_cast<int64_t>(Requests().size()));
    // Neither a 304 nor a 404 reaches the handler, although retries would ask for a resend.
    EXPECT_TRUE(processor.Replies().empty());
    // Only the 304 logs the non-200 line; the 404 takes the client's failure path, whose messages
    // are expected above.
    EXPECT_EQ(row.nonOkLines, traces.Count("Non 200 Wyreform response"));
  }
}

TEST_F(ServerProcessorWyreformUploadTest, RepliesThatDoNotParseAreLogged) {
  ExpectedErrors unreadable(
      {"failed to parse response", "Refused a reply of more than", "failed with result 2", "Failed with code 2"});
  struct Row {
    const char* rule;
    size_t errors;
  } rows[] = {
      // Cut inside the reply's first field.
      {R"({"path": "/upzk/uploadstate", "truncate_reply": 1})", 1},
      // A field whose length runs past the end.
      {R"({"path": "/upzk/uploadstate", "status": 200, "body_hex": "3205080110"})", 1},
      // Nothing at all is a reply with every field absent.
      {R"({"path": "/upzk/uploadstate", "status": 200, "body": ""})", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(row.rule);
    TraceCapture traces;
    ScriptedProcessor processor;
    // retries keeps its default of false, so each row sends once.
    processor.processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);
    ASSERT_EQ(1u, processor.Replies().size());
    // The reply reaches the handler once per row, and the common handling asks for no resend even
    // when parsing failed.
    EXPECT_FALSE(processor.Replies()[0].sendAgain);
    // Only the two damaged bodies log the parse failure; an empty body parses as a message with no
    // fields set.
    EXPECT_EQ(row.errors, traces.Count("ServerProcessorMetadataUpload failed to parse response"));
  }
  // 64 MB are past what a reply may hold: refused while they arrive, a
  // failed request that hands on no reply.
  Locker().Control("rules", Json::Value(), "DELETE");
  // 0xff repeated 67108864 times is 64 MiB, twice the 33554432-byte limit named in the refusal.
  // The transfer stops and the handler is never called.
  AddRule(R"({"path": "/upzk/uploadstate", "status": 200, "body_hex": "ff", "repeat": 67108864})");
  TraceCapture traces;
  ScriptedProcessor processor;
  processor.processWyreformMessage(UploadStateTask(), BandwidthManager::kUnmanaged);
  EXPECT_TRUE(processor.Replies().empty());
  EXPECT_EQ(1u, traces.Count("Refused a reply of more than 33554432 bytes"));
}

TEST_F(ServerProcessorWyreformUploadTest, AnAbortPausesBothWaysAndAppliesNothingElse) {
  // A known upload cap, to show that the policy's 64 kbps is not applied alongside the abort.
  TheConfig->SetServerUploadBandwidthKbps(700);
  InterruptionListener listener;
  TraceCapture traces;
  auto processor = RunWithPolicy(R"({"abort": true, "bandwidth_cap_kbps": 64, "enable_gapless": true})");
  // The abort pauses both directions for 60 s, with no retry_in_minutes given.
  EXPECT_EQ(60, TheConfig->GetServerUploadPauseSeconds());
  EXPECT_EQ(60, TheConfig->GetServerDownloadPauseSeconds());
  // serviceInterrupted is emitted exactly once.
  EXPECT_EQ((std::vector<int>{0}), listener.heard);
  EXPECT_EQ(700, TheConfig->GetServerUploadBandwidthKbps());
  EXPECT_EQ(1u, traces.Count("Server Policy set to ABORT"));
  // An abort neither waits in the handler nor asks for a resend.
  EXPECT_TRUE(processor->Waits().empty());
  ASSERT_EQ(1u, processor->Replies().size());
  EXPECT_FALSE(processor->Replies()[0].sendAgain);
}

TEST_F(ServerProcessorWyreformUploadTest, CapsChangeOnlyWhenTheyDiffer) {
  TheConfig->SetServerUploadBandwidthKbps(500);
  TheConfig->SetServerDownloadBandwidthKbps(900);
  TraceCapture traces;
  // The upload cap equals the current 500 and is left alone with no log line; the download cap
  // differs, so it is set and logged.
  RunWithPolicy(R"({"bandwidth_cap_kbps": 500, "download_bandwidth_cap_kbps": 1200})");
  EXPECT_EQ(500, TheConfig->GetServerUploadBandwidthKbps());
  EXPECT_EQ(1200, TheConfig->GetServerDownloadBandwidthKbps());
  EXPECT_EQ(0u, traces.Count("limit upload bandwidth"));
  EXPECT_EQ(1u, traces.Count("Server Policy set to limit download bandwidth to 1200 kbps"));

  // Zero and below are no caps.
  RunWithPolicy(R"({"bandwidth_cap_kbps": 0, "download_bandwidth_cap_kbps": -3})");
  EXPECT_EQ(500, TheConfig->GetServerUploadBandwidthKbps());
  EXPECT_EQ(1200, TheConfig->GetServerDownloadBandwidthKbps());
}

TEST_F(ServerProcessorWyreformUploadTest, FeatureSwitchesFollowEveryPolicyBelowTheLocalFile) {
  // The HIGH_PRIORITY value here stands for the local file's setting, which a policy may not
  // override; the MEDIUM_PRIORITY ones give way.
  const int kLocal = OverrideConfigValue::HIGH_PRIORITY;
  TheConfig->SetOverrideConfigBool("EnableGapless", false, true, OverrideConfigValue::MEDIUM_PRIORITY);
  TheConfig->SetOverrideConfigBool("EnableM4p", false, true, kLocal);
  TheConfig->SetOverrideConfigBool("EnableAnalytics", false, false, OverrideConfigValue::MEDIUM_PRIORITY);

  RunWithPolicy(R"({"send_analytics": true})");
  EXPECT_FALSE(TheConfig->GetOverrideConfigBool("EnableGapless", true));
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableM4p", false)) << "the local file's value gave way";
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableAnalytics", false));

  RunWithPolicy(R"({"enable_gapless": true, "enable_m4p": false})");
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableGapless", false));
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableM4p", false));
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableAnalytics", false)) << "an absent switch is left alone";

  // A reply without a policy changes nothing.
  RunWithPolicy("");
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableGapless", false));
}

// The report carries the account's token: an address elsewhere is refused,
// and the refusal names the key only.
TEST_F(ServerProcessorWyreformUploadTest, AnAnalyticsAddressOffTheServiceHostsIsRefused) {
  ExpectedErrors refused("The service's value of AnalyticsUrl is refused");
  std::string before = ServiceAddresses::Get("AnalyticsUrl");
  TraceCapture traces;
  // Three addresses off the service hosts: another host, the locker server's own plain-http
  // address with another path, and a bare word.
  for (const std::string& refused :
       {std::string("https://collector.example/log"), Locker().HttpUrl() + "/collector", std::string("collector")}) {
    RunWithPolicy(R"({"analytics_url": ")" + refused + R"("})");
    EXPECT_EQ(before, ServiceAddresses::Get("AnalyticsUrl"));
  }
  // One refusal line per attempt, naming only the key.
  EXPECT_EQ(3u, traces.Count("AnalyticsUrl"));
  // No trace line may contain the refused address.
  for (const TraceCapture::Record& record : traces.Records())
    EXPECT_EQ(std::string::npos, record.message.find("collector")) << record.message;
}

TEST_F(ServerProcessorWyreformUploadTest, PausesFromThePolicy) {
  struct Row {
    const char* policy;
    int upload;
    int download;
    std::vector<int> waits;
    bool sendAgain;
    size_t assertions;
  } rows[] = {
      // Downloads only: uploads go on at once.
      {R"({"pause_downloads": true, "pause_uploads": false, "retry_in_minutes": 2})", 0, 120, {}, false, 0},
      {R"({"pause_downloads": true, "retry_in_minutes": 2})", 0, 120, {}, false, 0},
      // An upload pause is waited out, then the request goes again.
      {R"({"pause_uploads": true, "retry_in_minutes": 3})", 180, 0, {180}, true, 0},
      {R"({"pause_uploads": true})", 0, 0, {0}, true, 1},
      // No reply stops the client for more than a day, nor overflows.
      {R"({"pause_uploads": true, "pause_downloads": true, "retry_in_minutes": 2147483647})", 86400, 86400,
       {86400}, true, 0},
      {R"({"pause_uploads": true, "retry_in_minutes": -5})", 0, 0, {0}, true, 0},
      // Neither pause named: nothing is cleared.
      {R"({"retry_in_minutes": 9})", 30, 40, {}, false, 0},
  };
  // The rows show how minutes become seconds: 3 gives 180 s; 2147483647 is capped at 86400 s (one
  // day) without overflowing; -5 gives 0; pause_uploads with no retry_in_minutes gives 0 and trips
  // one assertion. A download-only pause clears the upload pause from 30 to 0.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.policy);
    Locker().Control("rules", Json::Value(), "DELETE");
    // Non-zero starting pauses, so each row shows which pause it set, cleared or kept.
    TheConfig->SetServerUploadPauseSeconds(30);
    TheConfig->SetServerDownloadPauseSeconds(40);
    TraceCapture traces;
    // Registered for every row; only the row with pause_uploads and no retry_in_minutes logs it.
    ExpectedErrors noRetryTime("Assertion failure <clientPolicy.has_retry_in_minutes()>");
    auto processor = RunWithPolicy(row.policy);
    EXPECT_EQ(row.upload, TheConfig->GetServerUploadPauseSeconds());
    EXPECT_EQ(row.download, TheConfig->GetServerDownloadPauseSeconds());
    // An upload pause is waited out through waitOrShutdown, recorded here, and followed by a
    // resend; a download-only pause sets its value and returns without waiting.
    EXPECT_EQ(row.waits, processor->Waits());
    ASSERT_FALSE(processor->Replies().empty());
    EXPECT_EQ(row.sendAgain, processor->Replies()[0].sendAgain);
    EXPECT_EQ(row.assertions, traces.Count("Assertion failure <clientPolicy.has_retry_in_minutes()>"));
  }
}

// Every kind of request the upload processors send reaches the endpoint of
// its address with the protocol version, and the service takes it.
TEST_F(ServerProcessorWyreformUploadTest, EachRequestReachesItsEndpoint) {
  auto uploadState = new UpdateUploadStateRequest();
  uploadState->set_state(UpdateUploadStateRequest::PAUSED);
  uploadState->set_uploader_id("machine-1");
  auto clientState = new ClientStateRequest();
  clientState->set_uploader_id("machine-1");
  auto jobs = new GetJobsRequest();
  jobs->set_uploader_id("machine-1");
  auto metadata = new UploadMetadataRequest();
  metadata->set_uploader_id("machine-1");
  auto playlists = new UploadPlaylistRequest();
  playlists->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_CREATE);
  playlists->set_uploader_id("machine-1");
  auto entries = new UploadPlaylistEntryRequest();
  entries->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_CREATE);
  entries->set_uploader_id("machine-1");
  auto sample = new UploadSampleRequest();
  sample->set_uploader_id("machine-1");

  struct Row {
    const char* key;
    korvane::wyreform::MessageLite* request;
    const char* path;
  } rows[] = {
      {"ClientStateUrl", clientState, "/upzk/clientstate"},
      {"MetadataUploadUrl", metadata, "/upzk/metadata"},
      {"PlaylistUploadUrl", playlists, "/upzk/playlists"},
      {"PlaylistEntryUploadUrl", entries, "/upzk/playlistentries"},
      {"SampleUploadUrl", sample, "/upzk/sample"},
      {"UploadStateUrl", uploadState, "/upzk/uploadstate"},
      {"GetJobsUrl", jobs, "/upzk/getjobs"},
  };
  ScriptedProcessor processor;
  // One processor sends the seven requests in order; retries is false, so each one is sent once.
  for (const Row& row : rows)
    processor.processWyreformMessage(new KorvaneWyreformWrapper(ServiceAddresses::Get(row.key), 0, row.request, true),
                                     BandwidthManager::kUnmanaged);

  Json::Value requests = Requests();
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), requests.size());
  // Each processWyreformMessage finishes before the next starts, so the requests arrive in row
  // order.
  for (Json::ArrayIndex i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(rows[i].path, requests[i]["path"].asString());
    EXPECT_EQ("version=1", requests[i]["query"].asString());
    EXPECT_EQ(200, requests[i]["status"].asInt());
    // The built-in address has the same path on the build's service host.
    std::string builtIn = ServiceAddresses::Default(rows[i].key);
    // Every built-in address is https and ends with the same path the locker server received.
    EXPECT_EQ(0u, builtIn.rfind("https://", 0));
    EXPECT_EQ(rows[i].path, builtIn.substr(builtIn.size() - strlen(rows[i].path)));
  }
}

TEST_F(ServerProcessorWyreformUploadTest, TheDestructorLogsTheQueueStatistics) {
  TraceCapture traces;
  {
    // The processor is never started, so queued tasks stay in the queue until the destructor.
    ScriptedProcessor processor(1, 2);
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<KorvaneWyreformWrapper> task(UploadStateTask());
      // A queued task stays with the processor; a refused one (the third, with a queue of two)
      // stays with the unique_ptr and is deleted here.
      if (processor.QueueTask(task.get(), false, false)) task.release();
    }
  }
  // Three tasks were offered and one was refused as full, so 1 of 3 gives 33.3 %.
  EXPECT_EQ(1u, traces.Count(
                    "ScriptedProcessor::~ScriptedProcessor(): queued task=3  - queue full pct=33.3 %  - avg queue size=1.0"));
}

// A shutdown ends a back-off at once; at most one more request leaves.
TEST_F(ServerProcessorWyreformUploadTest, ShutdownEndsTheBackOff) {
  TransferStop abandoned;
  ExpectedErrors failedRequest("Failed with code 1");
  // A 600 s start makes the first back-off far longer than the 30 s this test allows.
  SetRetryDelays(600, 3300);
  ScriptedProcessor processor;
  processor.realWaits = true;
  processor.retries = [](int) { return true; };
  ASSERT_TRUE(processor.Initialize());
  ASSERT_TRUE(processor.Startup());
  // This time the task runs on the processor's own thread rather than on the test's thread.
  ASSERT_TRUE(processor.QueueTask(UploadStateTask(), true, false));
  // Polls for up to 400 × 10 ms = 4 s for the first back-off to begin.
  for (int i = 0; i < 400 && processor.Waits().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(1u, processor.Waits().size());

  auto start = std::chrono::steady_clock::now();
  // Shutdown has to interrupt the 600 s wait inside the base waitOrShutdown.
  processor.Shutdown();
  EXPECT_TRUE(processor.WaitShutdownCompletion());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the back-off is 600 s";
  // The first request plus at most one more sent as the shutdown lands.
  EXPECT_LE(Requests().size(), 2u);
  EXPECT_EQ(0, processor.TasksInProgress());
}

}  // namespace
