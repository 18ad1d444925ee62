#include "Core/upload/ServerProcessorUploadState.h"

#include "Core/HttpClients/ServiceAddresses.h"
#include "app/config/ConfigManager.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using wireless_pellis_zephrin::ClientStateRequest;
using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::UpdateUploadStateRequest;
using wireless_pellis_zephrin::UploadResponse;

const char kUploader[] = "machine-0042";

// The upload-state processor, started, against the local service.
class ServerProcessorUploadStateTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    _processor.reset(new ServerProcessorUploadState());
    ASSERT_TRUE(_processor->Initialize());
    ASSERT_TRUE(_processor->Startup());
  }

  void TearDown() override {
    _processor->Shutdown();
    _processor->WaitShutdownCompletion();
    _processor.reset();
  }

  // Queues the request as producers do, and waits until it is done.
  void Post(korvane::wyreform::MessageLite* request, const char* urlKey) {
    ASSERT_TRUE(_processor->QueueTask(new KorvaneWyreformWrapper(ServiceAddresses::Get(urlKey), 0, request, true),
                                      false, false));
    ASSERT_TRUE(WaitFor([this] { return _processor->TasksInProgress() == 0; }));
  }

  void PostClientState() {
    auto* request = new ClientStateRequest();
    request->set_uploader_id(kUploader);
    request->set_get_purchased_tracks_since(1);
    Post(request, "ClientStateUrl");
  }

  // Every later client-state request gets `reply`.
  static void Answer(const UploadResponse& reply) {
    std::string bytes;
    ASSERT_TRUE(reply.SerializeToString(&bytes));
    Json::Value rule(Json::objectValue);
    rule["path"] = "/upzk/clientstate";
    rule["status"] = 200;
    rule["body_hex"] = Hex(bytes);
    Locker().Control("rules", rule);
  }

  // Values a client-state reply would change, set apart from any reply's.
  static void ResetLimits() {
    TheConfig->SetLockerTrackLimit(11);
    TheConfig->SetTrackSizeLimitMb(22);
    TheConfig->SetUserSongsInLocker(33);
    TheConfig->SetUserPurchasedTracksSince(44);
    TheConfig->SetTotalTrackCount(55);
  }

  std::unique_ptr<ServerProcessorUploadState> _processor;
};

// The music upload's last task of a burst posts STOPPED, a status check
// START: the service gets each once, for this machine.
TEST_F(ServerProcessorUploadStateTest, TheUploadStateReachesTheService) {
  for (UpdateUploadStateRequest::UploadState state :
       {UpdateUploadStateRequest::STOPPED, UpdateUploadStateRequest::START}) {
    auto* request = new UpdateUploadStateRequest();
    request->set_state(state);
    request->set_uploader_id(kUploader);
    Post(request, "UploadStateUrl");
  }
  Json::Value states = Locker().Control("state")["upload_states"];
  ASSERT_GE(states.size(), 2u);
  const Json::Value& stopped = states[states.size() - 2];
  const Json::Value& started = states[states.size() - 1];
  EXPECT_EQ(stopped["state"].asString(), "STOPPED");
  EXPECT_EQ(started["state"].asString(), "START");
  EXPECT_EQ(stopped["uploader_id"].asString(), kUploader);

  Json::Value requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Json::Value& request : requests) {
    EXPECT_EQ(request["path"].asString(), "/upzk/uploadstate");
    EXPECT_EQ(request["query"].asString(), "version=1");
    EXPECT_EQ(request["status"].asInt(), 200);
  }
}

// What the service's client-state reply carries is stored; its override
// values keep their own priority, or get the service's 300, and a key the
// service may not set is refused.
TEST_F(ServerProcessorUploadStateTest, AClientStateReplySetsLimitsCountsAndOverrides) {
  ExpectedErrors refused("The service's value of EnableDebugCurl is refused");
  ResetLimits();
  TheConfig->SetOverrideConfigInt("TickleIncrement", 30, 30, 100);
  TheConfig->SetOverrideConfigInt("TickleMaxInterval", 1800, 1800, 100);
  Settings(R"({"locker_track_limit": 50000, "track_size_limit_mb": 300,
               "override_config": [{"key": "TickleIncrement", "value": "41", "priority": 500},
                                   {"key": "TickleMaxInterval", "value": "42"},
                                   {"key": "EnableDebugCurl", "value": "1", "priority": 500}]})");
  PostClientState();

  EXPECT_EQ(TheConfig->GetLockerTrackLimit(), 50000);
  EXPECT_EQ(TheConfig->GetTrackSizeLimitMb(), 300);
  EXPECT_EQ(TheConfig->GetUserSongsInLocker(), 0);
  EXPECT_EQ(TheConfig->GetTotalTrackCount(), 0);
  EXPECT_EQ(TheConfig->GetUserPurchasedTracksSince(), 0);
  EXPECT_EQ(TheConfig->GetOverrideConfigInt("TickleIncrement", 30), 41);
  EXPECT_EQ(TheConfig->GetOverrideConfigInt("TickleMaxInterval", 1800), 42);
  EXPECT_FALSE(TheConfig->GetOverrideConfigBool("EnableDebugCurl", false));

  // The local override file's priority (400) replaces the value at 300, not
  // the one at 500.
  TheConfig->SetOverrideConfigInt("TickleIncrement", 30, 7, OverrideConfigValue::HIGH_PRIORITY);
  TheConfig->SetOverrideConfigInt("TickleMaxInterval", 1800, 8, OverrideConfigValue::HIGH_PRIORITY);
  EXPECT_EQ(TheConfig->GetOverrideConfigInt("TickleIncrement", 30), 41);
  EXPECT_EQ(TheConfig->GetOverrideConfigInt("TickleMaxInterval", 1800), 8);
  EXPECT_EQ(Requests().size(), 1u);
}

// Only the fields a reply has are stored; without a total the total is the
// count of songs in the locker, the one just stored or the earlier one.
// Counts beyond the configuration's range are held at its end.
TEST_F(ServerProcessorUploadStateTest, AClientStateReplyStoresOnlyWhatItHas) {
  struct Case {
    const char* name;
    int64_t songs;  // -1: absent
    int64_t total;  // -1: absent
    int64_t limit;  // -1: absent
    int expectedSongs;
    int expectedTotal;
    int expectedLimit;
  } cases[] = {
      {"nothing", -1, -1, -1, 33, 33, 11},
      {"songs only", 120, -1, -1, 120, 120, 11},
      {"songs and total", 120, 130, 20000, 120, 130, 20000},
      {"counts beyond int", 5000000000LL, 6000000000LL, 7000000000LL, 2147483647, 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("rules", Json::Value(), "DELETE");
    ResetLimits();
    UploadResponse reply;
    reply.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
    auto* state = reply.mutable_clientstate_response();
    if (c.songs >= 0) state->set_user_songs_in_locker(c.songs);
    if (c.total >= 0) state->set_total_track_count(c.total);
    if (c.limit >= 0) state->set_locker_track_limit(c.limit);
    Answer(reply);
    PostClientState();
    EXPECT_EQ(TheConfig->GetUserSongsInLocker(), c.expectedSongs);
    EXPECT_EQ(TheConfig->GetTotalTrackCount(), c.expectedTotal);
    EXPECT_EQ(TheConfig->GetLockerTrackLimit(), c.expectedLimit);
    EXPECT_EQ(TheConfig->GetTrackSizeLimitMb(), 22);
    EXPECT_EQ(TheConfig->GetUserPurchasedTracksSince(), 44);
  }
}

// A reply that does not parse, or one of another type, stores nothing; no
// reply of status 200 is sent again, not even one that ordered a pause.
TEST_F(ServerProcessorUploadStateTest, RepliesThatStoreNothing) {
  ExpectedErrors refused({"failed to parse response", "Assertion failure <clientPolicy.has_retry_in_minutes()>",
                          "Servers returned error 404", "Failed with code 2"});
  UploadResponse otherType;
  otherType.set_response_type(UploadResponse::UPDATE_UPLOAD_STATE_RESPONSE);
  otherType.mutable_clientstate_response()->set_locker_track_limit(99);
  std::string otherBytes;
  ASSERT_TRUE(otherType.SerializeToString(&otherBytes));
  UploadResponse cut;
  cut.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
  cut.mutable_clientstate_response()->set_locker_track_limit(99);
  cut.mutable_clientstate_response()->set_total_track_count(300);
  std::string cutBytes;
  ASSERT_TRUE(cut.SerializeToString(&cutBytes));
  cutBytes.pop_back();

  struct Case {
    const char* name;
    std::string rule;
    const char* logged;
    // The reply is the service's own, whose values count.
    bool stored;
  } cases[] = {
      {"garbage", R"({"path": "/upzk/clientstate", "status": 200, "body_hex": "ffffffff"})",
       "ServerProcessorMetadataUpload failed to parse response", false},
      {"cut in a field", R"({"path": "/upzk/clientstate", "status": 200, "body_hex": ")" + Hex(cutBytes) + "\"}",
       "ServerProcessorMetadataUpload failed to parse response", false},
      {"another type", R"({"path": "/upzk/clientstate", "status": 200, "body_hex": ")" + Hex(otherBytes) + "\"}",
       nullptr, false},
      {"a pause of no length", R"({"path": "/upzk/clientstate", "policy": {"pause_uploads": true}})",
       "Assertion failure <clientPolicy.has_retry_in_minutes()>", true},
      {"not found", R"({"path": "/upzk/clientstate", "status": 404})", "Servers returned error 404", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("rules", Json::Value(), "DELETE");
    Settings(R"({"locker_track_limit": 99})");
    ResetLimits();
    size_t before = Requests().size();
    AddRule(c.rule);
    TraceCapture capture;
    PostClientState();
    if (c.logged != nullptr) {
      EXPECT_EQ(capture.Count(c.logged), 1u);
    }
    EXPECT_EQ(Requests().size(), before + 1);
    EXPECT_EQ(TheConfig->GetLockerTrackLimit(), c.stored ? 99 : 11);
    EXPECT_EQ(TheConfig->GetUserSongsInLocker(), c.stored ? 0 : 33);
  }
  TheConfig->SetServerUploadPauseSeconds(0);
}

}  // namespace
