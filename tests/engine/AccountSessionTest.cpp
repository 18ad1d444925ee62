/*
 * Tests AccountSession against the locker service that LockerTest supplies. Each test programs
 * replies with Locker().Control rules, starts a TestSession and emits a sign-in signal. It then
 * checks the results heard on loginAttemptComplete, the request paths the service saw and the
 * values left in TheConfig. TestSession runs the session's thread with a clock the test shifts and
 * a chosen relogin delay unit, and Drain waits until earlier queued events have run. Where a test
 * has both, LoginResults is declared first, so the session is destroyed while its results are
 * still heard.
 */
#include "Core/AccountManager/AccountSession.h"

#include "Shared/QelThread/Callable.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using AccountSessionSignals::LoginResult;
using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::UploadResponse;
using Result = std::pair<int, bool>;

// Every loginAttemptComplete, as the main window hears it.
class LoginResults {
 public:
  LoginResults() : _group(this, nullptr) {
    _group.Connect(AccountSessionSignals::loginAttemptComplete, &LoginResults::OnResult);
  }

  // Results arrive on the session's thread, hence the lock; every waiter is woken to recheck its
  // count.
  void OnResult(LoginResult result, bool willRetry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _results.emplace_back(static_cast<int>(result), willRetry);
    _changed.notify_all();
  }
  // The first `count` results, waiting up to 20 s for them.
  std::vector<Result> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Gives up after 20 s even when fewer results came; callers check the size.
    _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _results.size() >= count; });
    // Returns every result so far, which may be more than count.
    return _results;
  }
  std::vector<Result> All() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _results;
  }

 private:
  ConnectorGroup<LoginResults> _group;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Result> _results;
};

// A session with a clock the test moves on, and relogin delays of
// `secondMs` milliseconds per second (a minute by default: no relogin
// fires unless the test asks for it).
class TestSession : public AccountSession {
 public:
  // With secondMs 20, a relogin delay of one second takes 20 ms; the unit is set before Startup.
  explicit TestSession(uint32_t secondMs = 60000) {
    SetReloginSecondMs(secondMs);
    Startup();
  }
  // The thread calls NowMs: it ends before this part of the object goes.
  ~TestSession() override {
    Shutdown();
    WaitShutdownCompletion();
  }
  // Atomic because the session thread reads the offset through NowMs while the test changes it.
  void Advance(int64_t ms) { _offsetMs += ms; }
  // Returns once every event queued before has run.
  void Drain() {
    std::promise<void> done;
    // The promise stays on this stack until wait returns, so the marker's pointer is still valid
    // when Execute runs.
    QueueCallable(new Marker(&done));
    done.get_future().wait();
  }

 protected:
  // Shifting the real clock by the offset lets tests pass timed windows without sleeping.
  int64_t NowMs() override { return AccountSession::NowMs() + _offsetMs; }

 private:
  class Marker : public Callable {
   public:
    explicit Marker(std::promise<void>* done) : _done(done) {}
    void Execute() override { _done->set_value(); }

   private:
    std::promise<void>* _done;
  };

  std::atomic<int64_t> _offsetMs{0};
};

std::string Serialized(const UploadResponse& reply) {
  // An empty message leaves an empty string without touching &bytes[0]; partial serialization lets
  // replies with cleared fields still be written.
  std::string bytes(static_cast<size_t>(reply.ByteSize()), '\0');
  if (!bytes.empty()) reply.SerializePartialToArray(&bytes[0], static_cast<int>(bytes.size()));
  return bytes;
}

class AccountSessionTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Clears the identifier and user name a sign-in sets and stores a refresh token, so each test
    // can sign in in the background from a clean state.
    UseTestMachine();
    TheConfig->SetMachineIdentifier(QelUtf8String(""));
    TheConfig->SetUsername(QelUtf8String(""));
    StoreRefreshToken();
  }

  // Answers the service message of `path` with `reply` from now on.
  static void Answer(const std::string& path, const UploadResponse& reply) {
    // Rules add up; tests that swap a reply first delete all rules.
    Json::Value rule(Json::objectValue);
    rule["path"] = path;
    rule["status"] = 200;
    rule["body_hex"] = Hex(Serialized(reply));
    Locker().Control("rules", rule);
  }
  static UploadResponse AuthReply() {
    UploadResponse reply;
    reply.set_response_type(UploadResponse::AUTH_RESPONSE);
    reply.set_auth_status(UploadResponse::OK);
    return reply;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const Json::Value& request : Requests()) paths.push_back(request["path"].asString());
    return paths;
  }
  static std::string Text(void (ConfigManager::*get)(QelUtf8String&)) {
    QelUtf8String value;
    (TheConfig->*get)(value);
    // A value with an error or no bytes reads as empty, so an unset setting equals "".
    return value.GetError() == 0 && value.GetBytes() != nullptr ? value.GetBytes() : "";
  }
  // A background sign-in with the stored refresh token, and its result.
  static Result SignInInBackground(LoginResults& results) {
    // Counting first keeps an earlier attempt's result from being taken for this one; -100 marks
    // no result within 20 s.
    size_t before = results.All().size();
    AccountSessionSignals::loginWithRefreshToken.Emit();
    std::vector<Result> all = results.WaitFor(before + 1);
    return all.size() > before ? all[before] : Result(-100, false);
  }
};

// The four service steps of a complete sign-in, in order.
const std::vector<std::string> kFullSignIn = {"/o/oauth2/token", "/userinfo/email", "/upzk/upauth",
                                              "/upzk/clientstate"};

TEST_F(AccountSessionTest, ACodeSignsInThroughEveryStep) {
  Settings(R"({"uploader_id": "service-uploader-9"})");
  TheConfig->SetDownloadPurchasedIncrementalServerToken(41);
  std::string code = AuthorizationCode();
  std::string refreshBefore = Text(&ConfigManager::GetCurrentRefreshToken);
  LoginResults results;
  TestSession session;
  AccountSessionSignals::loginWithAuthCode.Emit(code);
  // -1 is success, and false means no repeat is scheduled.
  EXPECT_EQ((std::vector<Result>{{-1, false}}), results.WaitFor(1));

  EXPECT_EQ(kFullSignIn, Paths());
  Json::Value requests = Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("authorization_code", requests[0]["message"]["grant_type"].asString());
  const Json::Value& upauth = requests[2]["message"];
  EXPECT_EQ("unhashed-machine-1", upauth["uploader_id"].asString());
  EXPECT_EQ("unhashed-machine-1", upauth["mac_identifier"].asString());
  EXPECT_EQ("hashed-machine-1", upauth["hash_identifier"].asString());
  EXPECT_EQ("testbox", upauth["friendly_name"].asString());
  EXPECT_EQ("service-uploader-9", requests[3]["message"]["uploader_id"].asString());
  // The stored 41 must go out as 42.
  EXPECT_EQ("42", requests[3]["message"]["get_purchased_tracks_since"].asString());

  EXPECT_NE(AccessToken(), Text(&ConfigManager::GetCurrentAccessToken));
  EXPECT_NE(refreshBefore, Text(&ConfigManager::GetCurrentRefreshToken));
  EXPECT_EQ(Locker().Control("settings")["account_email"].asString(), Text(&ConfigManager::GetUsername));
  EXPECT_EQ("service-uploader-9", TheConfig->GetMachineIdentifierText());
  EXPECT_TRUE(session.IsLoggedIn());
  EXPECT_FALSE(session.IsLoginInProgress());
  EXPECT_EQ(AccountSessionSignals::LOGIN_OK, session.GetLastLoginResult());

  // Signing out forgets the machine's identifiers, not the tokens.
  session.Logout();
  EXPECT_FALSE(session.IsLoggedIn());
  EXPECT_EQ(AccountSessionSignals::LOGIN_NO_RESULT, session.GetLastLoginResult());
  EXPECT_FALSE(Text(&ConfigManager::GetCurrentRefreshToken).empty());
}

TEST_F(AccountSessionTest, WithoutAHashOrAnIdentifierFromTheServiceTheMachineKeepsItsOwn) {
  TheConfig->SetHashedMachineIdentifier(QelUtf8String(""));
  LoginResults results;
  TestSession session;
  EXPECT_EQ(Result(-1, false), SignInInBackground(results));
  Json::Value requests = Requests();
  ASSERT_EQ(4u, requests.size());
  const Json::Value& upauth = requests[2]["message"];
  EXPECT_EQ("unhashed-machine-1", upauth["uploader_id"].asString());
  EXPECT_EQ("testbox", upauth["friendly_name"].asString());
  // Without a hashed identifier neither identifier field is sent, though uploader_id still carries
  // the unhashed one.
  EXPECT_FALSE(upauth.isMember("mac_identifier"));
  EXPECT_FALSE(upauth.isMember("hash_identifier"));

  // A reply that names no uploader leaves the machine's own identifier.
  TheConfig->SetMachineIdentifier(QelUtf8String("from-an-earlier-sign-in"));
  // AuthReply names no uploader, so the stored identifier gives way to the unhashed one.
  Answer("/upzk/upauth", AuthReply());
  size_t before = Requests().size();
  EXPECT_EQ(Result(-1, false), SignInInBackground(results));
  EXPECT_EQ("unhashed-machine-1", TheConfig->GetMachineIdentifierText());
  requests = Requests();
  ASSERT_EQ(before + 4, requests.size());
  // before + 3 is this sign-in's clientstate request.
  EXPECT_EQ("unhashed-machine-1", requests[static_cast<int>(before) + 3]["message"]["uploader_id"].asString());
}

// What each authorisation reply makes of a background sign-in.
TEST_F(AccountSessionTest, AuthorisationRepliesGiveTheirResults) {
  struct Case {
    const char* name;
    UploadResponse reply;
    int result;
  };
  // An OK reply with only its status replaced.
  auto status = [](UploadResponse::AuthStatus value) {
    UploadResponse reply = AuthReply();
    reply.set_auth_status(value);
    return reply;
  };
  UploadResponse noStatus = AuthReply();
  noStatus.clear_auth_status();
  UploadResponse authError = AuthReply();
  authError.set_auth_error(true);
  UploadResponse otherType = AuthReply();
  otherType.set_response_type(UploadResponse::METADATA_RESPONSE);
  ExpectedErrors refusals({"Auth Status (", "Unexpected auth_status", "Empty Auth Status", "auth_error",
                           "Assertion failure <reply.response_type() == UploadResponse::AUTH_RESPONSE>"});
  const Case cases[] = {
      {"OK", AuthReply(), -1},
      {"MAX_LIMIT_REACHED", status(UploadResponse::MAX_LIMIT_REACHED), 10},
      {"CLIENT_BOUND_TO_OTHER_ACCOUNT", status(UploadResponse::CLIENT_BOUND_TO_OTHER_ACCOUNT), 9},
      {"MAX_PER_MACHINE_USERS_EXCEEDED", status(UploadResponse::MAX_PER_MACHINE_USERS_EXCEEDED), 9},
      {"CLIENT_NOT_AUTHORIZED", status(UploadResponse::CLIENT_NOT_AUTHORIZED), 8},
      {"NOT_SUBSCRIBED", status(UploadResponse::NOT_SUBSCRIBED), 8},
      {"CLIENT_PLEASE_RETRY", status(UploadResponse::CLIENT_PLEASE_RETRY), 11},
      {"UPGRADE_BRELLOW", status(UploadResponse::UPGRADE_BRELLOW), 17},
      {"INVALID_REQUEST", status(UploadResponse::INVALID_REQUEST), 5},
      {"no auth_status", noStatus, 5},
      {"auth_error", authError, 11},
      {"another response type", otherType, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting every rule first keeps one case's reply from answering the next.
    Locker().Control("rules", Json::Value(), "DELETE");
    Answer("/upzk/upauth", c.reply);
    LoginResults results;
    TestSession session;
    // A background attempt is repeated after a passing failure only.
    bool retried = c.result == 5 || c.result == 11;
    // Here the repeated results are INVALID_REQUEST and no status (5), and CLIENT_PLEASE_RETRY and
    // auth_error (11).
    EXPECT_EQ(Result(c.result, retried), SignInInBackground(results));
    // A reply of another type still signs in, as OK does.
    EXPECT_EQ(c.result == -1, session.IsLoggedIn());
    EXPECT_FALSE(session.IsLoginInProgress());
  }
}

TEST_F(AccountSessionTest, UnreadableOrFailedAuthorisationReplies) {
  ExpectedErrors failures({"Failed to parse response", "Got non-200 response (304)", "Authorization failed",
                           "Failed with code 1", "curl_easy_perform failed with 52",
                           "/upzk/upauth failed with result 1"});
  const struct {
    const char* rule;
    int result;
    const char* logged;
  } cases[] = {
      {R"({"status": 200, "body_hex": "0aff"})", 5, "Failed to parse response"},
      {R"({"status": 304})", 11, "Got non-200 response (304)"},
      {R"({"status": 503})", 11, "Authorization failed"},
      {R"({"drop": true})", 11, "Authorization failed"},
  };
  // Every failure here is retried: a bad body gives 5, HTTP and transport failures give 11, and
  // each is logged exactly once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule = ParseJson(c.rule);
    rule["path"] = "/upzk/upauth";
    Locker().Control("rules", rule);
    TraceCapture traces;
    LoginResults results;
    TestSession session;
    EXPECT_EQ(Result(c.result, true), SignInInBackground(results));
    EXPECT_EQ(1u, traces.Count(c.logged));
  }
}

TEST_F(AccountSessionTest, ThePolicyAppliesOnlyWithoutAbort) {
  // Stored values the policy's effect is measured against.
  TheConfig->SetServerUploadBandwidthKbps(20000);
  TheConfig->SetServerDownloadBandwidthKbps(20000);
  TheConfig->SetOverrideConfigBool("EnableGapless", false, true, OverrideConfigValue::MEDIUM_PRIORITY);
  // Set at priority 400, which the service's policy does not override, unlike the MEDIUM_PRIORITY
  // value.
  TheConfig->SetOverrideConfigBool("EnableM4p", false, true, 400);

  UploadResponse abort = AuthReply();
  abort.mutable_policy()->set_abort(true);
  abort.mutable_policy()->set_bandwidth_cap_kbps(64);
  Answer("/upzk/upauth", abort);
  {
    LoginResults results;
    TestSession session;
    // A policy with abort gives 13, is not repeated, and none of its caps or switches are applied.
    EXPECT_EQ(Result(13, false), SignInInBackground(results));
  }
  EXPECT_EQ(20000, TheConfig->GetServerUploadBandwidthKbps());
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableGapless", false));

  Locker().Control("rules", Json::Value(), "DELETE");
  UploadResponse caps = AuthReply();
  caps.mutable_policy()->set_bandwidth_cap_kbps(512);
  // A download cap of 0 leaves the stored 20000, while the upload cap of 512 is taken.
  caps.mutable_policy()->set_download_bandwidth_cap_kbps(0);
  Answer("/upzk/upauth", caps);
  {
    LoginResults results;
    TestSession session;
    EXPECT_EQ(Result(-1, false), SignInInBackground(results));
  }
  EXPECT_EQ(512, TheConfig->GetServerUploadBandwidthKbps());
  EXPECT_EQ(20000, TheConfig->GetServerDownloadBandwidthKbps());
  // Without the switches the service turns both off, above the defaults
  // and below the local override file.
  EXPECT_FALSE(TheConfig->GetOverrideConfigBool("EnableGapless", true));
  EXPECT_TRUE(TheConfig->GetOverrideConfigBool("EnableM4p", false));
  // Clears the local override so later tests do not inherit it.
  TheConfig->SetOverrideConfigBool("EnableM4p", false, false, 400);
}

TEST_F(AccountSessionTest, AForcedResultSendsNothingAndLogoutCancelsItsRelogin) {
  // A forced 11 is reported without contacting the service.
  TheConfig->SetForceLoginResult(11);
  LoginResults results;
  {
    // The relogin follows on the timer, again without a request.
    TestSession session(20);
    AccountSessionSignals::loginWithRefreshToken.Emit();
    // At 20 ms per second the timer's relogin gives the second result quickly.
    std::vector<Result> first = results.WaitFor(2);
    session.Logout();
    // Drops any third result that came before Logout.
    first.resize(2);
    EXPECT_EQ((std::vector<Result>{{11, true}, {11, true}}), first);
  }
  EXPECT_EQ(0u, Requests().size());

  LoginResults later;
  // 150 ms per second leaves time for Logout before the relogin fires.
  TestSession session(150);
  AccountSessionSignals::loginWithRefreshToken.Emit();
  EXPECT_EQ((std::vector<Result>{{11, true}}), later.WaitFor(1));
  EXPECT_FALSE(session.IsLoginInProgress());
  session.Logout();
  // The sleep outlasts any relogin delay up to 4 s at 150 ms per second.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  session.Drain();
  EXPECT_EQ((std::vector<Result>{{11, true}}), later.All());
  EXPECT_FALSE(session.IsLoginInProgress());
  EXPECT_EQ(AccountSessionSignals::LOGIN_NO_RESULT, session.GetLastLoginResult());
  EXPECT_EQ(0u, Requests().size());
  // Restores the default forced result for later tests.
  TheConfig->SetForceLoginResult(-1);
}

TEST_F(AccountSessionTest, AUsersAttemptWithoutConnectionIsNotRepeated) {
  ExpectedErrors noConnection("Failed to Send Request Result");
  // A failed token step on a user's code sign-in gives 0, is not repeated, and makes just the one
  // request.
  AddRule(R"({"path": "/o/oauth2/token", "status": 500})");
  LoginResults results;
  TestSession session(1);
  AccountSessionSignals::loginWithAuthCode.Emit(std::string("4/any"));
  EXPECT_EQ((std::vector<Result>{{0, false}}), results.WaitFor(1));
  session.Drain();
  EXPECT_FALSE(session.IsLoginInProgress());
  EXPECT_FALSE(session.IsLoggedIn());
  EXPECT_EQ(AccountSessionSignals::LOGIN_NO_CONNECTION, session.GetLastLoginResult());
  EXPECT_EQ(1u, Requests().size());
}

// A user's sign-in that the service asks to repeat is repeated through the
// refresh token the code gave, as a background attempt.
TEST_F(AccountSessionTest, AUsersAttemptIsRepeatedThroughTheRefreshToken) {
  // The first authorisation asks for a retry and the second succeeds.
  ExpectedErrors retry("Auth Status (13)");
  Settings(R"({"auth_status": ["CLIENT_PLEASE_RETRY", "OK"]})");
  std::string code = AuthorizationCode();
  LoginResults results;
  TestSession session(20);
  AccountSessionSignals::loginWithAuthCode.Emit(code);
  EXPECT_EQ((std::vector<Result>{{11, true}, {-1, false}}), results.WaitFor(2));
  // The repeat starts again at the token step, with a refresh_token grant.
  EXPECT_EQ((std::vector<std::string>{"/o/oauth2/token", "/userinfo/email", "/upzk/upauth", "/o/oauth2/token",
                                      "/userinfo/email", "/upzk/upauth", "/upzk/clientstate"}),
            Paths());
  Json::Value requests = Requests();
  ASSERT_EQ(7u, requests.size());
  EXPECT_EQ("refresh_token", requests[3]["message"]["grant_type"].asString());
  EXPECT_TRUE(session.IsLoggedIn());
}

TEST_F(AccountSessionTest, RefreshThatCannotSucceedEndsTheSignIn) {
  // An empty refresh token gives 15 and "ClientLoginUpgrade" gives 16, both without any request.
  TheConfig->SetCurrentRefreshToken(QelUtf8String(""));
  LoginResults results;
  TestSession session(1);
  EXPECT_EQ(Result(15, false), SignInInBackground(results));
  TheConfig->SetCurrentRefreshToken(QelUtf8String("ClientLoginUpgrade"));
  EXPECT_EQ(Result(16, false), SignInInBackground(results));
  EXPECT_EQ(0u, Requests().size());

  StoreRefreshToken();
  ExpectedErrors revoked({"oauth2/token using invalid path", "Auth failed - response: invalid_grant"});
  // A revoked token fails the token step: 15, not repeated, and the communication problems flag is
  // cleared.
  Locker().Control("tokens/revoke", Json::Value(Json::objectValue));
  TheConfig->SetCommunicationProblems(true);
  EXPECT_EQ(Result(15, false), SignInInBackground(results));
  EXPECT_FALSE(TheConfig->GetCommunicationProblems());
  EXPECT_EQ((std::vector<std::string>{"/o/oauth2/token"}), Paths());
  EXPECT_FALSE(session.IsLoginInProgress());
}

TEST_F(AccountSessionTest, NoMachineIdentifierFailsAtOnce) {
  TheConfig->SetUnhashedMachineIdentifier(QelUtf8String(""));
  LoginResults results;
  TestSession session(1);
  // 14 comes before any request.
  EXPECT_EQ(Result(14, false), SignInInBackground(results));
  EXPECT_EQ(0u, Requests().size());
}

// Authentication failures of other requests renew the token once per
// sign-in, and not in the sign-in's first 30 seconds.
TEST_F(AccountSessionTest, ABurstOfAuthenticationFailuresRenewsOnce) {
  LoginResults results;
  TestSession session;
  ASSERT_EQ(Result(-1, false), SignInInBackground(results));
  size_t signInRequests = Requests().size();

  // 10 s after the sign-in is still within the quiet 30 seconds, so there is no renewal.
  session.Advance(10000);
  for (int i = 0; i < 5; ++i) PeerSignals::authenticationFailed.Emit();
  session.Drain();
  EXPECT_EQ(signInRequests, Requests().size());

  // At 31 s, five failures cause one renewal, which repeats the whole sign-in.
  session.Advance(21000);
  for (int i = 0; i < 5; ++i) PeerSignals::authenticationFailed.Emit();
  EXPECT_EQ((std::vector<Result>{{-1, false}, {-1, false}}), results.WaitFor(2));
  session.Drain();
  std::vector<std::string> paths = Paths();
  // The renewal repeats every request of the first sign-in.
  ASSERT_EQ(2 * signInRequests, paths.size());
  EXPECT_EQ("/o/oauth2/token", paths[signInRequests]);
  EXPECT_EQ("refresh_token", Requests()[static_cast<int>(signInRequests)]["message"]["grant_type"].asString());

  // The renewal was a sign-in of its own: its first moments are quiet too.
  for (int i = 0; i < 3; ++i) PeerSignals::authenticationFailed.Emit();
  session.Drain();
  // No further requests: the renewal's own quiet window has begun.
  EXPECT_EQ(2 * signInRequests, Requests().size());
  EXPECT_EQ(2u, results.All().size());
}

TEST_F(AccountSessionTest, ClientStateStoresTheLimitsOrFallsBack) {
  ExpectedErrors unreadable("Failed to parse response");
  // The 37 uploads become the fallback counts when clientstate cannot be read.
  TheConfig->SetMusicFilesUploaded(37);
  TestSession session;

  AddRule(R"({"path": "/upzk/clientstate", "status": 200, "body_hex": "0aff"})");
  // An unreadable reply gives LOGIN_NO_CONNECTION and falls back to 20000 tracks and 1000 MB.
  EXPECT_EQ(AccountSessionSignals::LOGIN_NO_CONNECTION, session.performClientState());
  EXPECT_EQ(20000, TheConfig->GetLockerTrackLimit());
  EXPECT_EQ(1000, TheConfig->GetTrackSizeLimitMb());
  EXPECT_EQ(37, TheConfig->GetUserSongsInLocker());
  EXPECT_EQ(37, TheConfig->GetTotalTrackCount());
  EXPECT_EQ(0, TheConfig->GetUserPurchasedTracksSince());

  Locker().Control("rules", Json::Value(), "DELETE");
  UploadResponse reply;
  reply.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
  reply.mutable_clientstate_response()->set_locker_track_limit(50000);
  reply.mutable_clientstate_response()->set_user_songs_in_locker(123);
  reply.mutable_clientstate_response()->set_track_size_limit_in_mb(300);
  Answer("/upzk/clientstate", reply);
  EXPECT_EQ(AccountSessionSignals::LOGIN_OK, session.performClientState());
  EXPECT_EQ(50000, TheConfig->GetLockerTrackLimit());
  EXPECT_EQ(300, TheConfig->GetTrackSizeLimitMb());
  EXPECT_EQ(123, TheConfig->GetUserSongsInLocker());
  // Both counts follow the reply's user_songs_in_locker.
  EXPECT_EQ(123, TheConfig->GetTotalTrackCount());
  // Refreshing the values does not sign anyone in.
  EXPECT_FALSE(session.IsLoggedIn());
}

// A certificate failure is its own result at every step of the sign-in.
TEST_F(AccountSessionTest, ACertificateFailureAtAnyStepGives18) {
  ExpectedErrors certificate({"Failed to Verify Certificate", "Certificate /O=Locker Test", "Certificate error",
                              "curl_easy_perform failed with 60", "failed with result 3",
                              "Failed to Send Request Result", "Failed to Send Request Email", "Failed with code 3",
                              "SSL error", "Wyreform operation failed"});
  // The listener's certificate is signed by another authority, so verification fails at whichever
  // step points to it.
  std::string foreign = Listener("other-ca", "127.0.0.1", true, "other-ca");
  const struct {
    const char* key;
    const char* path;
  } steps[] = {
      {"OAuthTokenUrl", "/o/oauth2/token"},
      {"RequestEmailURL", "/userinfo/email?alt=json"},
      {"AuthorizationUrl", "/upzk/upauth"},
      {"ClientStateUrl", "/upzk/clientstate"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    std::string kept;
    // Saved so that each case points only one step at the foreign listener.
    TheConfig->GetOverrideConfigString(step.key, "", &kept);
    SetAddress(step.key, foreign + step.path);
    LoginResults results;
    Result result;
    {
      TestSession session(1);
      result = SignInInBackground(results);
    }
    // The session was destroyed in the inner block before the address is restored.
    SetAddress(step.key, kept);
    EXPECT_EQ(Result(18, false), result);
  }
}

TEST_F(AccountSessionTest, DeletingRequestedUploads) {
  ExpectedErrors failures({"Failed to parse response", "Failed with code 1", "Wyreform operation failed"});
  TestSession session;
  // Before any rule is added, the service's answer counts as success.
  EXPECT_TRUE(session.DeleteUploadRequestedTracks());

  UploadResponse bare;
  bare.set_response_type(UploadResponse::DELETE_UPLOAD_REQUESTED_RESPONSE);
  UploadResponse refused = bare;
  refused.set_auth_status(UploadResponse::NOT_SUBSCRIBED);
  // A reply without auth_status succeeds; NOT_SUBSCRIBED, an unreadable body or a 500 fails.
  const struct {
    const char* name;
    std::string rule;
    bool result;
  } cases[] = {
      {"no auth_status", R"({"status": 200, "body_hex": ")" + Hex(Serialized(bare)) + "\"}", true},
      {"refused", R"({"status": 200, "body_hex": ")" + Hex(Serialized(refused)) + "\"}", false},
      {"unreadable", R"({"status": 200, "body_hex": "0aff"})", false},
      {"server error", R"({"status": 500})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule = ParseJson(c.rule);
    rule["path"] = "/upzk/deleteuploadrequested";
    Locker().Control("rules", rule);
    EXPECT_EQ(c.result, session.DeleteUploadRequestedTracks());
  }
}

TEST(AccountSessionDelayTest, ReloginDelaysGrowUpToAnHour) {
  int delay = 1;
  bool capped = false;
  // From 1, 200 steps must reach the cap; below it each step grows by between one and three times,
  // and at the cap it stays.
  for (int i = 0; i < 200; ++i) {
    int next = AccountSession::NextReloginDelay(delay);
    if (delay >= AccountSession::kMaxReloginDelaySeconds) {
      EXPECT_EQ(AccountSession::kMaxReloginDelaySeconds, next);
      capped = true;
    } else {
      EXPECT_GE(next, delay);
      EXPECT_LE(next, 3 * delay);
    }
    delay = next;
  }
  EXPECT_TRUE(capped);
  // Over 1000 draws, the delay after 1 is always 1, 2 or 3.
  for (int i = 0; i < 1000; ++i) {
    int next = AccountSession::NextReloginDelay(1);
    EXPECT_TRUE(next >= 1 && next <= 3) << next;
  }
}

}  // namespace
