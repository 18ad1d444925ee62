/*
 * Gets OAuth tokens from the token endpoint and stores them in the configuration.
 * RequestAccessToken trades a sign-in code for an access and a refresh token; RefreshToken trades
 * the stored refresh token for a new access token. Both build a form-encoded body and hand it to
 * postForReply. postForReply sends it through post on one CurlHttpClientImpl with no bandwidth
 * share, then sorts the result by status, transport outcome and JSON parsing. TokenMember decides
 * what counts as a usable token before anything is stored.
 */
#include "Core/HttpClients/ExchangeTokenClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/JsonReply.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/config/ConfigManager.h"

#include <cinttypes>

#ifndef BRELLOW_OAUTH_CLIENT_ID
#error "BRELLOW_OAUTH_CLIENT_ID is a build setting"
#endif
#ifndef BRELLOW_OAUTH_CLIENT_SECRET
#error "BRELLOW_OAUTH_CLIENT_SECRET is a build setting"
#endif

const char ExchangeTokenClient::kUpgradeMarker[] = "ClientLoginUpgrade";
const size_t ExchangeTokenClient::kMaxTokenLength;

namespace {

const char kFormContentType[] = "application/x-www-form-urlencoded";
// The redirect of an installed application: the code is shown, not sent.
const char kRedirectUri[] = "urn:ietf:wg:oauth:2.0:oob";

// A form value: every byte but the unreserved ones as "%XX", so that a code
// or token holding "&", "=", "+" or "%" arrives as it was given.
std::string FormValue(const std::string& value) {
  // Uppercase hex digits; c >> 4 picks the high nibble and c & 15 the low one.
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  // Reserves for the worst case, in which every byte becomes three characters.
  encoded.reserve(value.size() * 3);
  for (unsigned char c : value) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // For example "a&b" becomes "a%26b", and a space becomes "%20".
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

// A token member: a non-empty text of visible ASCII characters, which is
// what a bearer header can carry, of at most kMaxTokenLength bytes.
// Anything else reads as missing, so that no odd byte of it reaches a log
// line on its way to the store.
bool TokenMember(const Json::Value& reply, const char* name, std::string& value) {
  if (!JsonReply::String(reply, name, value) || value.empty()) return false;
  if (value.size() > ExchangeTokenClient::kMaxTokenLength) return false;
  for (unsigned char c : value) {
    // The range 0x21 to 0x7e rejects spaces, control bytes and any non-ASCII byte, so a token
    // holding a space reads as missing.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// A string in an error state yields an empty text, which RefreshToken takes as no stored token.
std::string Text(const QelUtf8String& value) { return value.GetError() == 0 ? value.GetBytes() : std::string(); }

}  // namespace

std::string ExchangeTokenClient::ClientIdentifier() {
  std::string identifier = BRELLOW_OAUTH_CLIENT_ID;
  // Checked for null so the build's identifier is still returned when no configuration exists yet.
  if (TheConfig != nullptr)
    TheConfig->GetOverrideConfigString("OAuthClientIdentifier", BRELLOW_OAUTH_CLIENT_ID, &identifier);
  return identifier;
}

ExchangeTokenClient::ExchangeTokenClient(Processor* owner)
    : _client(CurlHttpClientImpl::Create(owner, BandwidthManager::kUnmanaged)),
      _clientIdentifier(ClientIdentifier()) {
  // The secret comes from the "OAuthClientSecret" override, else from the build setting, read once
  // per client object.
  TheConfig->GetOverrideConfigString("OAuthClientSecret", BRELLOW_OAUTH_CLIENT_SECRET, &_clientSecret);
  _tokenUrl = ServiceAddresses::Get("OAuthTokenUrl");
}

ExchangeTokenClient::~ExchangeTokenClient() {}

int ExchangeTokenClient::post(const std::string& body) {
  // The method text does not choose the method: the body makes a POST.
  _client->init(_tokenUrl.c_str(), "GET");
  _client->set_content_type(kFormContentType);
  // The body is posted with its exact byte count from size(), not measured as a C string.
  _client->add_body(body.data(), static_cast<long>(body.size()));
  return _client->perform(false);
}

ExchangeTokenClient::TokenResult ExchangeTokenClient::postForReply(const std::string& body, Json::Value& reply) {
  int result = post(body);
  long status = _client->get_response_code();
  // Checked before the transport result, so a 400 reads as a refused grant, never as a connection
  // failure.
  if (status == 400) {
    QEL_TRACE(QEL_TRACE_ERROR, "Auth failed - response: %s", JsonReply::ErrorCode(_client->get_response_body()).c_str());
    return TOKEN_REFUSED;
  }
  if (result != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request Result");
    // Only a certificate failure is told apart; retry and other failures both become
    // TOKEN_REQUEST_FAILED.
    return result == HTTPCLIENT_CERTIFICATE_FAILURE ? TOKEN_CERTIFICATE_FAILURE : TOKEN_REQUEST_FAILED;
  }
  if (status != 200) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request Result - Status Code - %d", static_cast<int>(status));
    return TOKEN_REQUEST_FAILED;
  }

  std::string errors;
  if (!JsonReply::Parse(_client->get_response_body(), reply, errors)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON parse failed %s", errors.c_str());
    return TOKEN_REQUEST_FAILED;
  }
  return TOKEN_OK;
}

ExchangeTokenClient::TokenResult ExchangeTokenClient::RequestAccessToken(const char* code) {
  // A null code is sent as an empty one, which the provider refuses; each value is percent-encoded
  // so reserved characters arrive as given.
  std::string body = "code=" + FormValue(code != nullptr ? code : "") + "&client_id=" + FormValue(_clientIdentifier) +
                     "&client_secret=" + FormValue(_clientSecret) + "&redirect_uri=" + FormValue(kRedirectUri) +
                     "&grant_type=authorization_code";
  Json::Value reply;
  TokenResult posted = postForReply(body, reply);
  if (posted != TOKEN_OK) return posted;
  std::string accessToken;
  std::string refreshToken;
  // Both tokens or none: a reply with one of them stores nothing.
  if (!TokenMember(reply, "access_token", accessToken) || !TokenMember(reply, "refresh_token", refreshToken)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON response has no token info %s", JsonReply::Outline(reply).c_str());
    return TOKEN_REFUSED;
  }
  // If the access token is stored and the refresh token then fails, the new access token stays
  // stored though TOKEN_STORE_FAILED is returned.
  if (!TheConfig->SetCurrentAccessToken(QelUtf8String(accessToken.c_str())) ||
      !TheConfig->SetCurrentRefreshToken(QelUtf8String(refreshToken.c_str()))) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to save access token");
    return TOKEN_STORE_FAILED;
  }
  int64_t expiresIn = 0;
  // expires_in is optional here and only traced; when missing it reads as 0.
  JsonReply::Integer(reply, "expires_in", expiresIn);
  QEL_TRACE(QEL_TRACE_DEBUG, "Token granted for %" PRId64 " seconds", expiresIn);
  return TOKEN_OK;
}

ExchangeTokenClient::TokenResult ExchangeTokenClient::RefreshToken() {
  QelUtf8String stored;
  TheConfig->GetCurrentRefreshToken(stored);
  std::string refreshToken = Text(stored);
  // No stored refresh token, or one that could not be read, is refused without a request.
  if (refreshToken.empty()) return TOKEN_REFUSED;
  // The marker is checked before posting, so it is never sent to the provider.
  if (refreshToken == kUpgradeMarker) return TOKEN_UPGRADE;

  std::string body = "client_id=" + FormValue(_clientIdentifier) + "&client_secret=" + FormValue(_clientSecret) +
                     "&refresh_token=" + FormValue(refreshToken) + "&grant_type=refresh_token";
  Json::Value reply;
  TokenResult posted = postForReply(body, reply);
  if (posted == TOKEN_REFUSED) {
    // A refused token is no trouble of the connection.
    TheConfig->SetCommunicationProblems(false);
  }
  if (posted != TOKEN_OK) return posted;
  std::string accessToken;
  std::string tokenType;
  int64_t expiresIn = 0;
  // Unlike the code exchange, this reply also needs expires_in and token_type. The refresh token
  // is not read back, so the stored one is kept.
  if (!TokenMember(reply, "access_token", accessToken) || !JsonReply::Integer(reply, "expires_in", expiresIn) ||
      !JsonReply::String(reply, "token_type", tokenType)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON response has incomplete info %s", JsonReply::Outline(reply).c_str());
    return TOKEN_REFUSED;
  }
  if (!TheConfig->SetCurrentAccessToken(QelUtf8String(accessToken.c_str()))) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to save access token");
    return TOKEN_STORE_FAILED;
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "Token Refreshed for %" PRId64 " seconds", expiresIn);
  return TOKEN_OK;
}
