/*
 * Runs TestConnectivityClient against the local test service that LockerTest provides, pointing
 * the probe at it through the ConnectivityTestUrl address. In the first test, each case adds a
 * one-shot rule for the probe path, runs a fresh client, and compares Execute's result and the
 * count of failure lines. Afterwards, every recorded request is checked for its listener and
 * headers. The second test points the probe at a closed local port and times how long the failure
 * takes.
 */
#include "Core/HttpClients/TestConnectivityClient.h"

#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

class TestConnectivityClientTest : public LockerTest {
 protected:
  static void SetProbe(const std::string& url) { SetAddress("ConnectivityTestUrl", url); }
};

// The probe's verdict is that of the last response, after redirects.
TEST_F(TestConnectivityClientTest, JudgesTheFinalStatus) {
  ExpectedErrors expected({"Don't retry this request", "Failed connectivity test"});
  struct Case {
    const char* rule;
    bool reachable;
  } cases[] = {
      {R"({"path": "/probe", "status": 200})", true},
      {R"({"path": "/probe", "status": 302})", true},
      {R"({"path": "/probe", "status": 302, "headers": {"Location": "/landing"}})", true},
      {R"({"path": "/probe", "status": 301, "headers": {"Location": "/gone"}})", false},
      {R"({"path": "/probe", "status": 204})", false},
      {R"({"path": "/probe", "status": 304})", false},
      {R"({"path": "/probe", "status": 500})", false},
  };
  SetProbe(Locker().HttpUrl() + "/probe");
  AddRule(R"({"path": "/landing", "status": 200})");
  AddRule(R"({"path": "/gone", "status": 404})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Inserting at index 1 puts the count right after the opening brace, so {"path": "/probe",
    // "status": 200} becomes {"times": 1, "path": "/probe", "status": 200}. Each case's rule is
    // therefore used up by its one probe, while the /landing and /gone rules keep answering.
    AddRule(std::string(c.rule).insert(1, R"("times": 1, )"));
    // A new capture for each case, so the count sees only this case's lines.
    TraceCapture traces;
    TestConnectivityClient probe;
    EXPECT_EQ(c.reachable, probe.Execute());
    EXPECT_EQ(c.reachable ? 0u : 1u, traces.Count("Failed connectivity test"));
  }
  // Plain HTTP, and never the account's token.
  for (const Json::Value& request : Requests()) {
    EXPECT_EQ("http", request["listener"].asString());
    EXPECT_FALSE(RequestHeader(request, "Authorization"));
  }
}

TEST_F(TestConnectivityClientTest, FailsAtOnceWithoutAServer) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result", "Failed connectivity test"});
  // Port 1 on the loopback address, where the connection is expected to be refused at once rather
  // than wait for a time-out.
  SetProbe("http://127.0.0.1:1/");
  TraceCapture traces;
  auto started = std::chrono::steady_clock::now();
  TestConnectivityClient probe;
  EXPECT_FALSE(probe.Execute());
  // Well under the probe's 20-second time-out, even on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(1u, traces.Count("Failed connectivity test"));
}

}  // namespace
