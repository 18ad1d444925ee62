#ifndef BRELLOW_CORE_HTTPCLIENTS_EXCHANGETOKENCLIENT_H
#define BRELLOW_CORE_HTTPCLIENTS_EXCHANGETOKENCLIENT_H

#include <cstddef>
#include <memory>
#include <string>

namespace Json {
class Value;
}

class HttpClient;
class Processor;

// Obtains the account's tokens from the identity provider: an access and a
// refresh token for an authorisation code of the sign-in page, and a new
// access token for the stored refresh token. The tokens are kept in the
// preferences "CurrentAccessToken" and "CurrentRefreshToken", from which
// every request takes its bearer token. No request is repeated here: the
// account session decides about another attempt. Tokens and codes never
// reach the log.
class ExchangeTokenClient {
 public:
  enum TokenResult {
    // The tokens were obtained and stored.
    TOKEN_OK = 0,
    // Transport failure, an unexpected status or a reply that is no JSON.
    TOKEN_REQUEST_FAILED = 1,
    // Status 400, a reply without the tokens, or no refresh token stored.
    TOKEN_REFUSED = 2,
    // A token could not be stored.
    TOKEN_STORE_FAILED = 3,
    // The stored refresh token is kUpgradeMarker: the user signs in again.
    TOKEN_UPGRADE = 4,
    // The server's certificate failed verification.
    TOKEN_CERTIFICATE_FAILURE = 5
  };

  // What the configuration stores as refresh token when the program's
  // version changed while none was stored.
  static const char kUpgradeMarker[];
  // The longest token taken, in bytes: the provider's tokens are a few
  // hundred bytes, and every request carries the access token in a header.
  // A longer one makes the reply invalid.
  static const size_t kMaxTokenLength = 8192;

  // The OAuth client this program signs in as ("OAuthClientIdentifier",
  // else the build's): the token requests and the sign-in pages name the
  // same one.
  static std::string ClientIdentifier();

  // The client identifier, secret and token address are read here, once.
  explicit ExchangeTokenClient(Processor* owner);
  virtual ~ExchangeTokenClient();
  ExchangeTokenClient(const ExchangeTokenClient&) = delete;
  ExchangeTokenClient& operator=(const ExchangeTokenClient&) = delete;

  TokenResult RequestAccessToken(const char* code);
  TokenResult RefreshToken();

 private:
  // Posts the form `body`; the reply's status and body are then in _client.
  int post(const std::string& body);
  // Posts a token request and reads its JSON reply into `reply`: TOKEN_OK, or
  // TOKEN_REFUSED for a 400, or the failure of the transfer or the reply.
  TokenResult postForReply(const std::string& body, Json::Value& reply);

  std::unique_ptr<HttpClient> _client;
  std::string _clientIdentifier;
  std::string _clientSecret;
  std::string _tokenUrl;
};

#endif
