/*
 * Tests RequestEmailClient::RequestEmail against the local service: a good reply stores the
 * account's address as the configured username. Replies without the expected data or with failing
 * statuses leave the username untouched. SetUp writes a sentinel username first, so any change, or
 * any lack of one, is visible through Username. Each case of the table swaps the service's rules,
 * sends one request and counts the log line it should produce.
 */
#include "Core/HttpClients/RequestEmailClient.h"

#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RequestEmailClientTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Sentinel value; every failing case checks that it is still there afterwards.
    TheConfig->SetUsername(QelUtf8String("before@locker.test"));
  }
  // Reads the configured username back as UTF-8 bytes.
  static std::string Username() {
    QelUtf8String value;
    TheConfig->GetUsername(value);
    return value.GetBytes();
  }
};

TEST_F(RequestEmailClientTest, StoresTheAccountsAddress) {
  RequestEmailClient client(nullptr);
  ASSERT_EQ(HTTPCLIENT_OK, client.RequestEmail());
  // The stored name must equal the address the service holds in its settings.
  EXPECT_EQ(Locker().Control("settings")["account_email"].asString(), Username());
  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0]["method"].asString());
  EXPECT_EQ("/userinfo/email", requests[0]["path"].asString());
  std::string authorization;
  RequestHeader(requests[0], "Authorization", &authorization);
  // The request carries the service's access token as a Bearer authorization.
  EXPECT_EQ("Bearer " + AccessToken(), authorization);
}

TEST_F(RequestEmailClientTest, RepliesWithoutTheRecordStoreNothing) {
  ExpectedErrors refused({"JSON response has no data", "JSON parse failed", "Failed to Send Request Result",
                          "Servers returned error 404", "Failed to Send Request Email"});
  struct Case {
    std::string rule;
    HttpClientReturnCode result;
    const char* logged;
  };
  // Nesting past the parser's limit.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const Case cases[] = {
      {R"({"body": ")" + deep + R"("})", HTTPCLIENT_FAILURE, "JSON parse failed"},
      {R"({"body": "{\"data\": )" + deep + R"(}"})", HTTPCLIENT_FAILURE, "JSON parse failed"},
      {R"({"json": {"email": "flat@locker.test"}})", HTTPCLIENT_FAILURE, "JSON response has no data {email}"},
      {R"({"json": {"data": "someone@locker.test"}})", HTTPCLIENT_FAILURE, "JSON response has no data {data}"},
      {R"({"json": [{"data": {"email": "list@locker.test"}}]})", HTTPCLIENT_FAILURE, "JSON response has no data <array>"},
      {R"({"body": "{\"data\": {\"email\": \"cut@"})", HTTPCLIENT_FAILURE, "JSON parse failed"},
      {R"({"body": "<html>not json</html>"})", HTTPCLIENT_FAILURE, "JSON parse failed"},
      {R"({"status": 304})", HTTPCLIENT_FAILURE, "Failed to Send Request Result - Status Code - 304"},
      {R"({"status": 404})", HTTPCLIENT_FAILURE, "Failed to Send Request Email"},
      {R"({"status": 503})", HTTPCLIENT_RETRY, "Failed to Send Request Email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.substr(0, 120));
    // Rules are cleared before each case so only this case's reply is served.
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule = ParseJson(c.rule);
    rule["path"] = "/userinfo/email";
    // Cases that give no status get a 200, so the body alone decides the outcome.
    if (!rule.isMember("status")) rule["status"] = 200;
    Locker().Control("rules", rule);
    TraceCapture traces;
    RequestEmailClient client(nullptr);
    EXPECT_EQ(c.result, client.RequestEmail());
    // Exactly one occurrence, so the failure is reported once and with this reason.
    EXPECT_EQ(1u, traces.Count(c.logged));
    EXPECT_EQ("before@locker.test", Username());
  }
}

// A record whose address is missing, or is no text, names no one.
TEST_F(RequestEmailClientTest, ARecordWithoutAnAddressStoresTheEmptyName) {
  for (const char* reply : {R"({"data": {}})", R"({"data": {"email": 42}})"}) {
    SCOPED_TRACE(reply);
    // The username is reset in each iteration because a passing case overwrites it with the empty
    // name.
    TheConfig->SetUsername(QelUtf8String("before@locker.test"));
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule(Json::objectValue);
    rule["path"] = "/userinfo/email";
    if (!rule.isMember("status")) rule["status"] = 200;
    rule["json"] = ParseJson(reply);
    Locker().Control("rules", rule);
    RequestEmailClient client(nullptr);
    // Such a reply still counts as success.
    EXPECT_EQ(HTTPCLIENT_OK, client.RequestEmail());
    EXPECT_EQ("", Username());
  }
}

}  // namespace
