/*
 * Tests ExchangeTokenClient against the locker test service, which issues codes and tokens,
 * answers by rules the test installs and records each request it receives. Each test starts from a
 * known stored token pair, drives the client through TheConfig, and then checks four things: the
 * result code, what is stored afterwards, the form the service received, and the traces logged.
 * Cases cover a real code exchange, a refresh, malformed and refused replies, and a certificate
 * the client does not trust. In every case no code or token value may appear in the log.
 */
#include "Core/HttpClients/ExchangeTokenClient.h"

#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Storing the old pair first lets each test tell a stored reply from a kept one by comparing with
// kOldAccess and kOldRefresh.
class ExchangeTokenClientTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    StoreTokens(kOldAccess, kOldRefresh);
  }

  // These share the "ya29." and "1/" prefixes that later tests search the log for, so logging the
  // stored pair also fails those checks.
  static constexpr const char* kOldAccess = "ya29.stored-before";
  static constexpr const char* kOldRefresh = "1/stored-before";

  // The client reads and writes tokens through the same TheConfig, so these helpers see exactly
  // what it stored.
  static void StoreTokens(const std::string& access, const std::string& refresh) {
    TheConfig->SetCurrentAccessToken(QelUtf8String(access.c_str()));
    TheConfig->SetCurrentRefreshToken(QelUtf8String(refresh.c_str()));
  }
  static std::string Access() {
    QelUtf8String value;
    TheConfig->GetCurrentAccessToken(value);
    return value.GetBytes();
  }
  static std::string Refresh() {
    QelUtf8String value;
    TheConfig->GetCurrentRefreshToken(value);
    return value.GetBytes();
  }
  // No record of `traces` holds any of `secrets`.
  static void ExpectNotLogged(const TraceCapture& traces, const std::vector<std::string>& secrets) {
    // Every record is checked against every secret. std::string::find of an empty secret returns
    // 0, not npos, so an empty secret fails on any record.
    for (const TraceCapture::Record& record : traces.Records()) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(std::string::npos, record.message.find(secret)) << record.message;
      }
    }
  }
};

TEST_F(ExchangeTokenClientTest, ExchangesACodeForBothTokensOnce) {
  std::string code = AuthorizationCode();
  ASSERT_FALSE(code.empty());
  TraceCapture traces;
  ExchangeTokenClient client(nullptr);
  // ASSERT rather than EXPECT, because the checks that follow read the tokens this exchange
  // stores.
  ASSERT_EQ(ExchangeTokenClient::TOKEN_OK, client.RequestAccessToken(code.c_str()));
  std::string access = Access();
  std::string refresh = Refresh();
  EXPECT_NE(kOldAccess, access);
  EXPECT_NE(kOldRefresh, refresh);
  EXPECT_FALSE(access.empty());
  EXPECT_FALSE(refresh.empty());
  EXPECT_EQ(1u, traces.Count("Token granted for 3600 seconds"));

  Json::Value requests = Requests();
  // Exactly one recorded request shows the client neither retried nor sent anything else.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0]["method"].asString());
  EXPECT_EQ("/o/oauth2/token", requests[0]["path"].asString());
  std::string contentType;
  RequestHeader(requests[0], "Content-Type", &contentType);
  EXPECT_EQ("application/x-www-form-urlencoded", contentType);
  const Json::Value& form = requests[0]["message"];
  EXPECT_EQ(code, form["code"].asString());
  EXPECT_EQ("authorization_code", form["grant_type"].asString());
  EXPECT_EQ("urn:ietf:wg:oauth:2.0:oob", form["redirect_uri"].asString());

  // The service takes a code once; its refusal is logged by its error
  // code, and what was stored stays.
  ExpectedErrors refused({"oauth2/token using invalid path", "Auth failed - response: invalid_grant"});
  ExchangeTokenClient again(nullptr);
  EXPECT_EQ(ExchangeTokenClient::TOKEN_REFUSED, again.RequestAccessToken(code.c_str()));
  EXPECT_EQ(1u, traces.Count("Auth failed - response: invalid_grant"));
  EXPECT_EQ(access, Access());
  EXPECT_EQ(refresh, Refresh());
  ExpectNotLogged(traces, {code, access, refresh});
}

// Form values are percent-encoded: a code holding the form's own
// separators reaches the service whole.
TEST_F(ExchangeTokenClientTest, FormValuesArriveAsGiven) {
  ExpectedErrors refused({"oauth2/token using invalid path", "Auth failed - response: invalid_grant"});
  // The code holds &, =, %, + and a space. Sent unencoded, "&b=c" would become a separate field b
  // and "+" would arrive as a space.
  const std::string code = "4/a&b=c%d+e f";
  ExchangeTokenClient exchange(nullptr);
  EXPECT_EQ(ExchangeTokenClient::TOKEN_REFUSED, exchange.RequestAccessToken(code.c_str()));
  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(code, requests[0]["message"]["code"].asString());
  EXPECT_EQ("authorization_code", requests[0]["message"]["grant_type"].asString());

  // Sent unencoded, this refresh token would add a second grant_type=password field to the form.
  const std::string refresh = "1/x&grant_type=password%25+y";
  Json::Value pair(Json::objectValue);
  pair["refresh_token"] = refresh;
  // Registers this token with the service so the renewal below is accepted.
  Locker().Control("tokens", pair);
  StoreTokens(kOldAccess, refresh);
  ExchangeTokenClient renewal(nullptr);
  EXPECT_EQ(ExchangeTokenClient::TOKEN_OK, renewal.RefreshToken());
  EXPECT_NE(kOldAccess, Access());
  // A refresh replaces only the access token; the stored refresh token stays as it was.
  EXPECT_EQ(refresh, Refresh());
}

// Replies the exchange must refuse: nothing of them is stored, and no
// value of them reaches the log.
TEST_F(ExchangeTokenClientTest, BadExchangeRepliesStoreNothing) {
  ExpectedErrors refused({"JSON response has no token info", "JSON parse failed", "Failed to Send Request Result",
                          "oauth2/token using invalid path", "Auth failed - response: "});
  // rule is the JSON rule the service answers with, result is what the exchange must return, and
  // logged is a message that must appear exactly once.
  struct Case {
    std::string rule;
    ExchangeTokenClient::TokenResult result;
    const char* logged;
  };
  // Nesting past the parser's limit, and tokens past the stored length.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Five characters of prefix make this token exceed kMaxTokenLength by five.
  const std::string longToken = "ya29." + std::string(ExchangeTokenClient::kMaxTokenLength, 'x');
  // Replies that cannot be parsed, or that carry a non-success status other than 400, give
  // TOKEN_REQUEST_FAILED. Parsed replies lacking a usable pair, and a 400, give TOKEN_REFUSED. The
  // 400's error text is logged as "?" rather than its value.
  const Case cases[] = {
      {R"({"body": ")" + deep + R"("})", ExchangeTokenClient::TOKEN_REQUEST_FAILED, "JSON parse failed"},
      {R"({"body": "{\"access_token\": )" + deep + R"(}"})", ExchangeTokenClient::TOKEN_REQUEST_FAILED,
       "JSON parse failed"},
      {R"({"json": {"access_token": ")" + longToken + R"(", "refresh_token": "1/r"}})",
       ExchangeTokenClient::TOKEN_REFUSED, "JSON response has no token info {access_token,refresh_token}"},
      {R"({"json": {"access_token": "ya29.a", "refresh_token": ")" + longToken + R"("}})",
       ExchangeTokenClient::TOKEN_REFUSED, "JSON response has no token info {access_token,refresh_token}"},
      {R"({"json": {"access_token": "ya29.only-access", "expires_in": 5}})", ExchangeTokenClient::TOKEN_REFUSED,
       "JSON response has no token info {access_token,expires_in}"},
      {R"({"json": {"access_token": 17, "refresh_token": "1/wrong-type"}})", ExchangeTokenClient::TOKEN_REFUSED,
       "JSON response has no token info"},
      {R"({"json": {"access_token": "ya29.bad\u0001byte", "refresh_token": "1/r"}})",
       ExchangeTokenClient::TOKEN_REFUSED, "JSON response has no token info"},
      {R"({"json": ["access_token", "refresh_token"]})", ExchangeTokenClient::TOKEN_REFUSED,
       "JSON response has no token info <array>"},
      {R"({"body": "access_token=ya29.form-reply&refresh_token=1/form"})", ExchangeTokenClient::TOKEN_REQUEST_FAILED,
       "JSON parse failed"},
      {R"({"json": {"access_token": "ya29.cut", "refresh_token": "1/cut"}, "truncate_reply": 20})",
       ExchangeTokenClient::TOKEN_REQUEST_FAILED, "JSON parse failed"},
      {R"({"status": 500, "json": {"error": "internal"}})", ExchangeTokenClient::TOKEN_REQUEST_FAILED,
       "Failed to Send Request Result"},
      {R"({"status": 304})", ExchangeTokenClient::TOKEN_REQUEST_FAILED,
       "Failed to Send Request Result - Status Code - 304"},
      {R"({"status": 400, "json": {"error": "ya29.not-a-code!"}})", ExchangeTokenClient::TOKEN_REFUSED,
       "Auth failed - response: ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.substr(0, 120));
    // Clearing the rules first keeps an earlier case's rule from answering this one.
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule = ParseJson(c.rule);
    rule["path"] = "/o/oauth2/token";
    // Cases that name no status get 200, so only the reply body is at fault.
    if (!rule.isMember("status")) rule["status"] = 200;
    Locker().Control("rules", rule);
    TraceCapture traces;
    ExchangeTokenClient client(nullptr);
    EXPECT_EQ(c.result, client.RequestAccessToken("4/some-code"));
    EXPECT_EQ(1u, traces.Count(c.logged));
    EXPECT_EQ(kOldAccess, Access());
    EXPECT_EQ(kOldRefresh, Refresh());
    // These are the prefixes of every token in the replies above. "ya29." also catches the stored
    // old access token.
    ExpectNotLogged(traces, {"4/some-code", "ya29.", "1/wrong-type", "1/form", "1/cut"});
  }
}

TEST_F(ExchangeTokenClientTest, RefreshRenewsTheAccessTokenOnly) {
  // The "tokens" control has the service issue a fresh pair, whose refresh token the client then
  // renews with.
  Json::Value pair = Locker().Control("tokens", Json::Value(Json::objectValue));
  std::string refresh = pair["refresh_token"].asString();
  StoreTokens(kOldAccess, refresh);
  TraceCapture traces;
  ExchangeTokenClient client(nullptr);
  ASSERT_EQ(ExchangeTokenClient::TOKEN_OK, client.RefreshToken());
  std::string access = Access();
  EXPECT_NE(kOldAccess, access);
  EXPECT_EQ(refresh, Refresh());
  EXPECT_EQ(1u, traces.Count("Token Refreshed for 3600 seconds"));
  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("refresh_token", requests[0]["message"]["grant_type"].asString());
  EXPECT_EQ(refresh, requests[0]["message"]["refresh_token"].asString());
  ExpectNotLogged(traces, {access, refresh});
}

TEST_F(ExchangeTokenClientTest, RefreshWithoutAUsableTokenSendsNothing) {
  // An empty stored refresh token is refused, and "ClientLoginUpgrade" returns TOKEN_UPGRADE;
  // neither one contacts the service.
  const struct {
    const char* stored;
    ExchangeTokenClient::TokenResult result;
  } cases[] = {
      {"", ExchangeTokenClient::TOKEN_REFUSED},
      {"ClientLoginUpgrade", ExchangeTokenClient::TOKEN_UPGRADE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    StoreTokens(kOldAccess, c.stored);
    ExchangeTokenClient client(nullptr);
    EXPECT_EQ(c.result, client.RefreshToken());
    EXPECT_EQ(kOldAccess, Access());
  }
  // Checked after both cases, so neither of them sent a request.
  EXPECT_EQ(0u, Requests().size());
}

TEST_F(ExchangeTokenClientTest, RefusedRefreshIsNoConnectionTrouble) {
  ExpectedErrors refused({"oauth2/token using invalid path", "Auth failed - response: invalid_grant"});
  Json::Value pair = Locker().Control("tokens", Json::Value(Json::objectValue));
  StoreTokens(kOldAccess, pair["refresh_token"].asString());
  // Revoking makes the service refuse the stored refresh token.
  Locker().Control("tokens/revoke", Json::Value(Json::objectValue));
  TheConfig->SetCommunicationProblems(true);
  TraceCapture traces;
  ExchangeTokenClient client(nullptr);
  EXPECT_EQ(ExchangeTokenClient::TOKEN_REFUSED, client.RefreshToken());
  EXPECT_FALSE(TheConfig->GetCommunicationProblems());
  EXPECT_EQ(1u, traces.Count("Auth failed - response: invalid_grant"));
  EXPECT_EQ(kOldAccess, Access());
}

TEST_F(ExchangeTokenClientTest, IncompleteRefreshRepliesStoreNothing) {
  ExpectedErrors incomplete("JSON response has incomplete info");
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string longToken = std::string(ExchangeTokenClient::kMaxTokenLength + 1, 'y');
  // In order, these are: a token too long, a missing token_type, a text expiry, a token given as a
  // list, and a reply that is not an object.
  const std::string replies[] = {
      R"({"access_token": ")" + longToken + R"(", "expires_in": 3600, "token_type": "Bearer"})",
      R"({"access_token": "ya29.no-type", "expires_in": 3600})",
      R"({"access_token": "ya29.text-expiry", "expires_in": "3600", "token_type": "Bearer"})",
      R"({"access_token": ["ya29.list"], "expires_in": 3600, "token_type": "Bearer"})",
      R"("ya29.just-a-string")",
  };
  Json::Value pair = Locker().Control("tokens", Json::Value(Json::objectValue));
  StoreTokens(kOldAccess, pair["refresh_token"].asString());
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 80));
    Locker().Control("rules", Json::Value(), "DELETE");
    Json::Value rule(Json::objectValue);
    rule["path"] = "/o/oauth2/token";
    if (!rule.isMember("status")) rule["status"] = 200;
    // Each reply is parsed here and served as the JSON body.
    rule["json"] = ParseJson(reply);
    Locker().Control("rules", rule);
    TraceCapture traces;
    ExchangeTokenClient client(nullptr);
    EXPECT_EQ(ExchangeTokenClient::TOKEN_REFUSED, client.RefreshToken());
    EXPECT_EQ(1u, traces.Count("JSON response has incomplete info"));
    EXPECT_EQ(kOldAccess, Access());
    ExpectNotLogged(traces, {"ya29.", "yyyy"});
  }
  // A refresh answered with nesting past the parser's limit fails as a
  // request; the start of every run makes one.
  ExpectedErrors unreadable({"JSON parse failed"});
  Locker().Control("rules", Json::Value(), "DELETE");
  Json::Value rule(Json::objectValue);
  rule["path"] = "/o/oauth2/token";
  rule["status"] = 200;
  // Sent as raw body text, so the client's parser meets the full nesting depth.
  rule["body"] = deep;
  Locker().Control("rules", rule);
  ExchangeTokenClient client(nullptr);
  EXPECT_EQ(ExchangeTokenClient::TOKEN_REQUEST_FAILED, client.RefreshToken());
  EXPECT_EQ(kOldAccess, Access());
}

TEST_F(ExchangeTokenClientTest, CertificateFailureIsReportedApart) {
  ExpectedErrors certificate({"Failed to Verify Certificate", "Certificate /O=Locker Test", "Certificate error",
                              "curl_easy_perform failed with 60", "failed with result 3",
                              "Failed to Send Request Result"});
  // A listener whose certificate comes from another authority, which the client does not accept.
  std::string foreign = Listener("other-ca", "127.0.0.1", true, "other-ca");
  std::string tokenUrl;
  TheConfig->GetOverrideConfigString("OAuthTokenUrl", "", &tokenUrl);
  // The address is overridden only while the client is made and restored before it sends. The
  // expected failure therefore shows the client keeps the address it was given at construction.
  SetAddress("OAuthTokenUrl", foreign + "/o/oauth2/token");
  ExchangeTokenClient client(nullptr);
  SetAddress("OAuthTokenUrl", tokenUrl);
  // A certificate failure has its own result, apart from TOKEN_REQUEST_FAILED, and leaves the
  // stored tokens unchanged.
  EXPECT_EQ(ExchangeTokenClient::TOKEN_CERTIFICATE_FAILURE, client.RequestAccessToken("4/code"));
  EXPECT_EQ(kOldAccess, Access());
}

}  // namespace
