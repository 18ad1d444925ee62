#include "Core/HttpClients/CommonHttpClientImpl.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Counts the authentication failures the clients report; may store a new
// token when it hears one, as the account session does.
class AuthFailureListener {
 public:
  AuthFailureListener() : _group(this, nullptr) { _group.Connect(PeerSignals::authenticationFailed, &AuthFailureListener::OnFailure); }
  void OnFailure() {
    ++count;
    if (!renewedToken.empty()) TheConfig->SetCurrentAccessToken(QelUtf8String(renewedToken));
  }
  std::atomic<int> count{0};
  std::string renewedToken;

 private:
  ConnectorGroup<AuthFailureListener> _group;
};

class CommonHttpClientImplTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    SetRetryDelays(5, 3300);
  }

  static void SetRetryDelays(int start, int max) {
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, start, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, max, 500);
  }

  std::unique_ptr<CurlHttpClientImpl> NewClient(Processor* owner = nullptr) {
    return std::unique_ptr<CurlHttpClientImpl>(CurlHttpClientImpl::Create(owner, BandwidthManager::kUnmanaged));
  }

  HttpClientReturnCode Get(const std::string& url, CurlHttpClientImpl* client = nullptr) {
    std::unique_ptr<CurlHttpClientImpl> own;
    if (client == nullptr) {
      own = NewClient();
      client = own.get();
    }
    client->init(url.c_str(), "GET");
    return client->perform(false);
  }

  // Seconds between the service's receipt of the requests, in order.
  std::vector<double> Gaps() {
    Json::Value requests = Requests();
    std::vector<double> gaps;
    for (Json::ArrayIndex i = 1; i < requests.size(); ++i)
      gaps.push_back(requests[i]["time"].asDouble() - requests[i - 1]["time"].asDouble());
    return gaps;
  }
};

// How perform reads each status: the result, what becomes of the
// "CommunicationProblems" flag (set from either side), the authentication
// failures reported and the log line (%s stands for the address).
TEST_F(CommonHttpClientImplTest, ReadsEachStatus) {
  ExpectedErrors provoked({"using invalid path", "using invalid account", "Don't retry this request"});
  enum Flag { kCleared, kSet, kUnchanged };
  struct Case {
    int status;
    HttpClientReturnCode result;
    Flag problems;
    int authFailures;
    const char* logged;
  } cases[] = {
      {200, HTTPCLIENT_OK, kCleared, 0, "HTTP response code 200 returned"},
      {302, HTTPCLIENT_OK, kCleared, 0, nullptr},
      {304, HTTPCLIENT_OK, kCleared, 0, nullptr},
      {204, HTTPCLIENT_RETRY, kSet, 0, nullptr},
      {400, HTTPCLIENT_FAILURE, kUnchanged, 0, "Accessing %s using invalid path"},
      {401, HTTPCLIENT_RETRY, kSet, 1, "Authentication error accessing %s"},
      {403, HTTPCLIENT_FAILURE, kUnchanged, 1, "Accessing %s using invalid account"},
      {404, HTTPCLIENT_FAILURE, kUnchanged, 0,
       "Servers returned error 404 for URL %s (Bad Request). Don't retry this request."},
      {410, HTTPCLIENT_FAILURE, kUnchanged, 0,
       "Servers returned error 410 for URL %s (Gone). Don't retry this request."},
      {429, HTTPCLIENT_RETRY, kSet, 0, nullptr},
      {500, HTTPCLIENT_RETRY, kSet, 0, nullptr},
      {503, HTTPCLIENT_RETRY, kSet, 0, nullptr},
  };
  AuthFailureListener listener;
  for (const Case& c : cases) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::to_string(c.status) + (before ? " with the flag set" : " with the flag clear"));
      std::string path = "/status/" + std::to_string(c.status);
      AddRule(R"({"path": ")" + path + R"(", "status": )" + std::to_string(c.status) + "}");
      TheConfig->SetCommunicationProblems(before);
      listener.count = 0;
      TraceCapture traces;
      std::unique_ptr<CurlHttpClientImpl> client = NewClient();
      EXPECT_EQ(c.result, Get(Url(path), client.get()));
      EXPECT_EQ(c.status, client->get_response_code());
      bool expected = c.problems == kUnchanged ? before : c.problems == kSet;
      EXPECT_EQ(expected, TheConfig->GetCommunicationProblems());
      EXPECT_EQ(c.authFailures, listener.count.load());
      if (c.logged != nullptr) {
        std::string text = c.logged;
        size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, Url(path));
        EXPECT_EQ(1u, traces.Count(text)) << text;
      }
    }
  }
}

TEST_F(CommonHttpClientImplTest, ForbiddenIsAnAuthenticationFailureOnlyWhereAsked) {
  ExpectedErrors expected("using invalid account");
  AddRule(R"({"path": "/forbidden", "status": 403})");
  AuthFailureListener listener;
  std::unique_ptr<CurlHttpClientImpl> client = NewClient();
  client->setSignalForbiddenAsAuthFailure(false);
  EXPECT_EQ(HTTPCLIENT_FAILURE, Get(Url("/forbidden"), client.get()));
  EXPECT_EQ(0, listener.count.load());
}

// Transport failures: one that may pass later leaves the flag alone; one
// that cannot clears it.
TEST_F(CommonHttpClientImplTest, ReadsTransportFailures) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  struct Case {
    std::string url;
    HttpClientReturnCode result;
  } cases[] = {
      // Nothing listens there: the connection is refused.
      {"https://127.0.0.1:1/upzk/metadata", HTTPCLIENT_RETRY},
      // Plain HTTP is not a protocol of the service.
      {Locker().HttpUrl() + "/upzk/metadata", HTTPCLIENT_FAILURE},
  };
  for (const Case& c : cases) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(c.url);
      TheConfig->SetCommunicationProblems(before);
      TraceCapture traces;
      EXPECT_EQ(c.result, Get(c.url));
      EXPECT_EQ(c.result == HTTPCLIENT_RETRY ? before : false, TheConfig->GetCommunicationProblems());
      EXPECT_EQ(1u, traces.Count("Call to " + c.url + " failed with result " + std::to_string(c.result)));
    }
  }
  EXPECT_EQ(0u, Requests().size());
}

// The bearer token goes over HTTPS to the service's own origin only.
TEST_F(CommonHttpClientImplTest, SendsTheTokenOnlyToTheService) {
  std::string foreign = Listener("foreign", "127.0.0.2", true);
  std::string otherPort = Listener("second", "127.0.0.1", true);
  for (const std::string& base : {Url(""), foreign, otherPort}) {
    AddRule(R"({"path": "/token-check", "status": 200})");
    EXPECT_EQ(HTTPCLIENT_OK, Get(base + "/token-check"));
  }
  Json::Value requests = Requests();
  ASSERT_EQ(3u, requests.size());
  std::string authorization;
  EXPECT_TRUE(RequestHeader(requests[0], "Authorization", &authorization));
  EXPECT_EQ("Bearer " + AccessToken(), authorization);
  EXPECT_FALSE(RequestHeader(requests[1], "Authorization")) << "sent to a foreign host";
  EXPECT_FALSE(RequestHeader(requests[2], "Authorization")) << "sent to another port";
}

// A request with the token does not follow a redirect, wherever it points;
// one without follows it, over HTTPS only.
TEST_F(CommonHttpClientImplTest, TheTokenNeverFollowsARedirect) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  std::string foreign = Listener("foreign", "127.0.0.2", true);
  AddRule(R"({"path": "/moved", "status": 302, "headers": {"Location": ")" + foreign + R"(/elsewhere"}})");
  AddRule(R"({"path": "/elsewhere", "status": 200, "body": "there"})");
  std::unique_ptr<CurlHttpClientImpl> client = NewClient();
  EXPECT_EQ(HTTPCLIENT_OK, Get(Url("/moved"), client.get()));
  EXPECT_EQ(302, client->get_response_code());
  EXPECT_EQ(1u, Requests().size());

  AddRule(R"({"path": "/hop", "status": 302, "headers": {"Location": ")" + foreign + R"(/elsewhere"}})");
  EXPECT_EQ(HTTPCLIENT_OK, Get(foreign + "/hop", client.get()));
  EXPECT_EQ(200, client->get_response_code());
  EXPECT_EQ("there", client->get_response_body());

  AddRule(R"({"path": "/downgrade", "status": 302, "headers": {"Location": ")" + Locker().HttpUrl() +
          R"(/elsewhere"}})");
  EXPECT_EQ(HTTPCLIENT_FAILURE, Get(foreign + "/downgrade", client.get()));
  Json::Value requests = Requests();
  ASSERT_EQ(4u, requests.size());
  for (const Json::Value& request : requests) EXPECT_NE("http", request["listener"].asString());
}

// The waits between attempts: the start delay, doubled up to the cap, and a
// Retry-After held at the cap however large. The waits chosen are read from
// the log; the gaps the service sees show that they were waited out (a wait
// of n seconds ends on a whole second of the clock, so lasts more than n - 1).
TEST_F(CommonHttpClientImplTest, WaitsBetweenAttempts) {
  SetRetryDelays(1, 2);
  AddRule(R"({"path": "/busy", "status": 504, "times": 2})");
  AddRule(R"({"path": "/busy", "status": 503, "times": 1,
              "headers": {"Retry-After": "999999999999999999999999"}})");
  AddRule(R"({"path": "/busy", "status": 200})");
  Processor owner("Owner", 1);
  std::unique_ptr<CurlHttpClientImpl> client = NewClient(&owner);
  client->init(Url("/busy").c_str(), "GET");
  TraceCapture capture;
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(true));
  const std::string retrying = "Retrying call to " + Url("/busy") + " in ";
  EXPECT_EQ(capture.Count(retrying), 3u);
  EXPECT_EQ(capture.Count(retrying + "1 seconds"), 1u);
  EXPECT_EQ(capture.Count(retrying + "2 seconds"), 2u);
  std::vector<double> gaps = Gaps();
  ASSERT_EQ(3u, gaps.size());
  EXPECT_GE(gaps[1], 1.0);
  EXPECT_GE(gaps[2], 1.0);
  EXPECT_FALSE(TheConfig->GetCommunicationProblems());
}

// A Retry-After longer than the back-off sets the next wait exactly (no
// jitter); a shorter one waits the back-off, so that a service asking for
// short pauses does not spend a bounded caller's attempts in moments. The
// waits chosen are read from the log: the gaps the service sees only show
// that they were waited out, as a busy machine lengthens them.
TEST_F(CommonHttpClientImplTest, RetryAfterWaitsAtLeastTheBackOff) {
  SetRetryDelays(1, 3300);
  AddRule(R"({"path": "/later", "status": 503, "times": 1, "headers": {"Retry-After": "2"}})");
  AddRule(R"({"path": "/later", "status": 503, "times": 1, "headers": {"Retry-After": "1"}})");
  AddRule(R"({"path": "/later", "status": 200})");
  Processor owner("Owner", 1);
  std::unique_ptr<CurlHttpClientImpl> client = NewClient(&owner);
  client->init(Url("/later").c_str(), "GET");
  TraceCapture capture;
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(true));
  std::vector<double> gaps = Gaps();
  ASSERT_EQ(2u, gaps.size());
  const std::string retrying = "Retrying call to " + Url("/later") + " in ";
  EXPECT_EQ(capture.Count(retrying), 2u);
  EXPECT_EQ(capture.Count(retrying + "2 seconds"), 1u) << "the service's pause, longer than the back-off";
  EXPECT_EQ(capture.Count(retrying + "4 seconds"), 1u) << "the back-off, longer than the service's pause";
  EXPECT_GE(gaps[0], 1.0);
  EXPECT_GE(gaps[1], 3.0);
  EXPECT_EQ(0u, client->get_response_headers().count("Retry-After"));
}

TEST_F(CommonHttpClientImplTest, OwnersShutdownEndsTheWait) {
  SetRetryDelays(30, 3300);
  AddRule(R"({"path": "/down", "status": 500})");
  Processor owner("Owner", 1);
  std::unique_ptr<CurlHttpClientImpl> client = NewClient(&owner);
  client->init(Url("/down").c_str(), "GET");
  // The stop comes once the client waits out its back-off, however long
  // the first request took: a stop during the request would abort it.
  TraceCapture capture;
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    if (!WaitFor([&] { return capture.Count("Retrying call to") == 1; })) ADD_FAILURE() << "no back-off wait";
    stopped = std::chrono::steady_clock::now();
    owner.Shutdown();
  });
  EXPECT_EQ(HTTPCLIENT_FAILURE, client->perform(true));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10)) << "the wait is 15 s at least";
  EXPECT_EQ(1u, Requests().size());
  EXPECT_TRUE(TheConfig->GetCommunicationProblems());
}

// Each attempt after a 401 carries the token stored by then.
TEST_F(CommonHttpClientImplTest, RetriesAfterAuthenticationFailureWithTheRenewedToken) {
  SetRetryDelays(1, 1);
  std::string renewed = Locker().Control("tokens", Json::Value(Json::objectValue))["access_token"].asString();
  AddRule(R"({"path": "/expired", "status": 401, "times": 1})");
  AddRule(R"({"path": "/expired", "status": 200})");
  AuthFailureListener listener;
  listener.renewedToken = renewed;
  Processor owner("Owner", 1);
  std::unique_ptr<CurlHttpClientImpl> client = NewClient(&owner);
  client->init(Url("/expired").c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(true));
  EXPECT_EQ(1, listener.count.load());
  Json::Value requests = Requests();
  ASSERT_EQ(2u, requests.size());
  std::string first, second;
  RequestHeader(requests[0], "Authorization", &first);
  RequestHeader(requests[1], "Authorization", &second);
  EXPECT_EQ("Bearer " + AccessToken(), first);
  EXPECT_EQ("Bearer " + renewed, second);
}

TEST(JitterTest, StaysWithinHalfTheDelay) {
  for (int64_t delay : {1, 2, 5, 3300}) {
    for (int i = 0; i < 200; ++i) {
      int64_t jittered = CommonHttpClientImpl::Jittered(delay);
      EXPECT_GE(jittered, delay - delay / 2);
      EXPECT_LE(jittered, delay + delay / 2);
    }
  }
}

}  // namespace
