/*
 * Runs the sign-in as a chain of blocking HTTPS steps on the session's own event-loop thread,
 * started by the signals connected in the constructor. Login, or a retry through HandleReconnect,
 * starts an attempt. runLoginAttempt then calls pumpStateMachine repeatedly, and each step moves
 * _state on through moveTo. This goes on until a step fails, the state reaches STATE_LOGGED_IN, or
 * a Logout abandons the attempt. OnAttemptComplete records and emits the result, and may ask for a
 * retry through reloginRequested. A generation count under _mutex ties each attempt and relogin
 * timer to the Logout count it began in, so work that outlasts a Logout changes no shared state
 * and reports nothing.
 */
#include "Core/AccountManager/AccountSession.h"

#include "Core/ClientStateValues.h"
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/ExchangeTokenClient.h"
#include "Core/HttpClients/RequestEmailClient.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtfConvert.h"
#include "Shared/QelOpt/RandomUtils.h"
#include "Shared/QelOpt/SocketUtilities.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <algorithm>
#include <climits>

using AccountSessionSignals::LoginResult;
using wireless_pellis_zephrin::ClientPolicy;
using wireless_pellis_zephrin::ClientStateRequest;
using wireless_pellis_zephrin::DeleteUploadRequestedRequest;
using wireless_pellis_zephrin::UpAuthRequest;
using wireless_pellis_zephrin::UploadResponse;

namespace {

const char kSessionName[] = "AccountSession";
const uint64_t kMaxQueuedEvents = 100000;
// Written back by resetServerLimits when a client-state reply can't be parsed.
const int kDefaultLockerTrackLimit = 20000;
const int kDefaultTrackSizeLimitMb = 1000;

// Yields the bytes only when the string holds no error, so an invalid string reads as empty and
// callers treat it like a missing value.
std::string Text(const QelUtf8String& value) { return value.GetError() == 0 ? value.GetBytes() : std::string(); }

bool IsEmpty(const QelUtf8String& value) { return Text(value).empty(); }

// Serialises `message` and posts it once; the reply stays in `client`.
template <class Message>
HttpClientReturnCode Post(WyreformHttpClient& client, const Message& message) {
  // Sized from ByteSize so the message is written straight into the buffer; a message with nothing
  // set has zero bytes and is posted as an empty body without serialising.
  std::string bytes(static_cast<size_t>(message.ByteSize()), '\0');
  // Partial serialisation skips protobuf's required-field check, so a request lacking a required
  // field is still sent.
  if (!bytes.empty() && !message.SerializePartialToArray(&bytes[0], static_cast<int>(bytes.size()))) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to serialize request");
    return HTTPCLIENT_FAILURE;
  }
  return client.send_wyreform(bytes.data(), static_cast<int>(bytes.size()), false);
}

// ParseFromArray takes an int size, so a body longer than INT_MAX is refused rather than cast to a
// wrapped, negative length.
bool ParseReply(WyreformHttpClient& client, UploadResponse& reply) {
  const std::string& body = client.get_response_body();
  if (body.size() > static_cast<size_t>(INT_MAX)) return false;
  return reply.ParseFromArray(body.data(), static_cast<int>(body.size()));
}

}  // namespace

// Deletes, on the session's thread, a relogin timer that a Logout on
// another thread has made stale: timers live on their loop's thread only.
class AccountSession::StaleReloginDrop : public Callable {
 public:
  explicit StaleReloginDrop(AccountSession* session) : _session(session) {}
  // Runs on the session's thread, because Logout queues it through QueueCallable; there, the timer
  // may be touched.
  void Execute() override { _session->dropStaleRelogin(); }

 private:
  AccountSession* _session;
};

// _reloginDelay starts at 1 and _reloginSecondMs at 1000, so the first retry waits about one
// second; _lastLoginMs of -1 means no sign-in yet, which onAuthenticationFailed checks.
AccountSession::AccountSession()
    : EventLoopProcessor(kSessionName, kMaxQueuedEvents),
      _connectors(new ConnectorGroup<AccountSession>(this, this)),
      _reloginTimerGeneration(0),
      _userInitiated(false),
      _attemptCount(0),
      _lastLoginMs(-1),
      _reloginDelay(1),
      _authFailureHandled(false),
      _reloginSecondMs(1000),
      _lastResult(AccountSessionSignals::LOGIN_NO_RESULT),
      _state(STATE_IDLE),
      _reloginPending(false),
      _generation(0),
      _attemptGeneration(0) {
  _connectors->Connect(PeerSignals::authenticationFailed, &AccountSession::onAuthenticationFailed);
  _connectors->Connect(AccountSessionSignals::reloginRequested, &AccountSession::OnScheduleRelogin);
  _connectors->Connect(AccountSessionSignals::loginWithAuthCode, &AccountSession::onLoginWithAuthCode);
  _connectors->Connect(AccountSessionSignals::loginWithRefreshToken, &AccountSession::onLoginWithRefreshToken);
}

AccountSession::~AccountSession() {
  Shutdown();
  WaitShutdownCompletion();
  // After the thread has stopped, the timer goes before the connectors; both the timer's callback
  // and the signal handlers point back at this session.
  _reloginTimer.reset();
  _connectors.reset();
}

// The code is kept for performTokenExchange, which clears it once it is accepted. A user-initiated
// attempt retries only temporary server errors; see ShouldRetryConnectionFailure.
void AccountSession::onLoginWithAuthCode(const std::string& code) {
  _authorizationCode = code;
  _userInitiated = true;
  Login(STATE_EXCHANGE_CODE);
}

// A refresh-token sign-in counts as background, so lost connections and temporary server errors
// are retried with no limit.
void AccountSession::onLoginWithRefreshToken() {
  _userInitiated = false;
  Login(STATE_REFRESH_TOKEN);
}

// Clears the identifiers and state under the lock and bumps _generation, which marks any running
// attempt abandoned. Its moveTo calls and identifier write then do nothing, and OnAttemptComplete
// returns silently. The timer itself can't be reset from this thread, so its deletion is queued.
void AccountSession::Logout() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _uploaderIdentifier = QelUtf8String();
    _unhashedMachineIdentifier = QelUtf8String();
    _hashedMachineIdentifier = QelUtf8String();
    _state = STATE_IDLE;
    _lastResult = AccountSessionSignals::LOGIN_NO_RESULT;
    _reloginPending = false;
    ++_generation;
  }
  QueueCallable(new StaleReloginDrop(this));
}

// Resets the timer only if it was armed before the latest Logout; a timer armed after it survives.
// Example: a timer armed at generation 3 and a Logout raising _generation to 4 give 3 != 4, so the
// timer goes.
void AccountSession::dropStaleRelogin() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_reloginTimer && _reloginTimerGeneration != _generation) _reloginTimer.reset();
}

bool AccountSession::IsLoggedIn() { return state() == STATE_LOGGED_IN; }

bool AccountSession::IsLoginInProgress() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _state != STATE_LOGGED_IN && _state != STATE_IDLE && !_reloginPending;
}

AccountSessionSignals::LoginResult AccountSession::GetLastLoginResult() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _lastResult;
}

AccountSession::State AccountSession::state() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _state;
}

void AccountSession::moveTo(State next) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Example: an attempt begun at generation 2, followed by a Logout that makes _generation 3,
  // leaves the STATE_IDLE that Logout set untouched.
  if (_attemptGeneration == _generation) _state = next;
}

bool AccountSession::abandoned() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _attemptGeneration != _generation;
}

// The timer is reset outside the lock. Clearing _reloginPending then makes a late
// OnScheduleRelogin or reconnectSequence return early.
void AccountSession::deleteReloginTimer() {
  _reloginTimer.reset();
  std::lock_guard<std::mutex> lock(_mutex);
  _reloginPending = false;
}

int64_t AccountSession::NowMs() { return QelMonotonicClock::NowMs(); }

// Starts a fresh attempt in `state` with the config's current identifiers, and takes the current
// generation as the attempt's own. Any pending relogin timer is dropped first, so it can't start a
// second attempt.
void AccountSession::Login(State state) {
  QEL_TRACE(QEL_TRACE_INFO, "Login attempt #%d start state", _attemptCount);
  deleteReloginTimer();
  QelUtf8String hashed;
  QelUtf8String unhashed;
  TheConfig->GetHashedMachineIdentifier(hashed);
  TheConfig->GetUnhashedMachineIdentifier(unhashed);
  uint64_t generation;
  // Only the unhashed identifier is required; performUpAuth sends the hashed one only when it is
  // present.
  bool missingIdentifier = IsEmpty(unhashed);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _hashedMachineIdentifier = hashed;
    _unhashedMachineIdentifier = unhashed;
    _attemptGeneration = _generation;
    generation = _generation;
    // Without an identifier the state stays as it was.
    if (!missingIdentifier) _state = state;
  }
  // Reported like a failed step. The result is not retryable, so OnAttemptComplete sets the state
  // to STATE_IDLE.
  if (missingIdentifier) {
    OnAttemptComplete(AccountSessionSignals::LOGIN_NO_MACHINE_IDENTIFIER);
    return;
  }
  runLoginAttempt(generation);
}

// _attemptCount grows here and is reset only in OnLoggedIn, so successive retries add up toward
// the retry limits. Example: a refresh-token attempt runs STATE_REFRESH_TOKEN,
// STATE_REQUEST_EMAIL, STATE_AUTHORIZE_MACHINE and STATE_CLIENT_STATE back to back, four requests
// in one call, ending in STATE_LOGGED_IN.
void AccountSession::runLoginAttempt(uint64_t generation) {
  ++_attemptCount;
  deleteReloginTimer();
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _attemptGeneration = generation;
  }
  LoginResult result;
  do {
    result = pumpStateMachine();
  } while (result == AccountSessionSignals::LOGIN_OK && state() != STATE_LOGGED_IN && !abandoned());
  OnAttemptComplete(result);
}

AccountSessionSignals::LoginResult AccountSession::pumpStateMachine() {
  State current = state();
  QEL_TRACE(QEL_TRACE_INFO, "Running login state %d", static_cast<int>(current));
  // Any config value other than -1 is returned as the result of every step, whatever the state;
  // LoginResult is int-based, so any number passes through.
  int forced = TheConfig->GetForceLoginResult();
  if (forced != -1) {
    QEL_TRACE(QEL_TRACE_INFO, "Login result forced: %d", forced);
    return static_cast<LoginResult>(forced);
  }
  // STATE_IDLE falls to the default, so pumping an idle session yields LOGIN_UNEXPECTED_FAILURE.
  switch (current) {
    case STATE_EXCHANGE_CODE:
      return performTokenExchange();
    case STATE_REFRESH_TOKEN:
      return performRefreshTokenExchange();
    case STATE_REQUEST_EMAIL:
      return performRequestEmail();
    case STATE_AUTHORIZE_MACHINE:
      return performUpAuth();
    case STATE_CLIENT_STATE:
      return performClientState();
    case STATE_LOGGED_IN:
      return AccountSessionSignals::LOGIN_OK;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unknown state");
      return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
  }
}

// Only TOKEN_OK moves the state on. A refused code means wrong credentials here, while a refused
// refresh token asks the user to sign in again.
AccountSessionSignals::LoginResult AccountSession::performTokenExchange() {
  ExchangeTokenClient client(this);
  int result = client.RequestAccessToken(_authorizationCode.c_str());
  QEL_TRACE(QEL_TRACE_INFO, "Refresh token result: %d", result);
  switch (result) {
    case ExchangeTokenClient::TOKEN_OK:
      // A code serves once.
      _authorizationCode.clear();
      moveTo(STATE_REQUEST_EMAIL);
      return AccountSessionSignals::LOGIN_OK;
    case ExchangeTokenClient::TOKEN_REQUEST_FAILED:
      return AccountSessionSignals::LOGIN_NO_CONNECTION;
    case ExchangeTokenClient::TOKEN_REFUSED:
      return AccountSessionSignals::LOGIN_WRONG_CREDENTIALS;
    case ExchangeTokenClient::TOKEN_STORE_FAILED:
      return AccountSessionSignals::LOGIN_STORE_FAILED;
    case ExchangeTokenClient::TOKEN_CERTIFICATE_FAILURE:
      return AccountSessionSignals::LOGIN_SECURE_CONNECTION_FAILED;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unrecognized token result: %d", result);
      return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
  }
}

// Unlike the code exchange, this also maps TOKEN_UPGRADE, to a new sign-in after an upgrade.
AccountSessionSignals::LoginResult AccountSession::performRefreshTokenExchange() {
  ExchangeTokenClient client(this);
  int result = client.RefreshToken();
  QEL_TRACE(QEL_TRACE_INFO, "Refresh token result: %d", result);
  switch (result) {
    case ExchangeTokenClient::TOKEN_OK:
      moveTo(STATE_REQUEST_EMAIL);
      return AccountSessionSignals::LOGIN_OK;
    case ExchangeTokenClient::TOKEN_REQUEST_FAILED:
      return AccountSessionSignals::LOGIN_NO_CONNECTION;
    case ExchangeTokenClient::TOKEN_REFUSED:
      return AccountSessionSignals::LOGIN_SIGN_IN_AGAIN;
    case ExchangeTokenClient::TOKEN_STORE_FAILED:
      return AccountSessionSignals::LOGIN_STORE_FAILED;
    case ExchangeTokenClient::TOKEN_UPGRADE:
      return AccountSessionSignals::LOGIN_SIGN_IN_AGAIN_AFTER_UPGRADE;
    case ExchangeTokenClient::TOKEN_CERTIFICATE_FAILURE:
      return AccountSessionSignals::LOGIN_SECURE_CONNECTION_FAILED;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unrecognized token result: %d", result);
      return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
  }
}

// Any failure except a certificate failure counts as no connection, which is retryable.
AccountSessionSignals::LoginResult AccountSession::performRequestEmail() {
  RequestEmailClient client(this);
  HttpClientReturnCode result = client.RequestEmail();
  if (result == HTTPCLIENT_OK) {
    moveTo(STATE_AUTHORIZE_MACHINE);
    return AccountSessionSignals::LOGIN_OK;
  }
  if (result == HTTPCLIENT_CERTIFICATE_FAILURE) return AccountSessionSignals::LOGIN_SECURE_CONNECTION_FAILED;
  return AccountSessionSignals::LOGIN_NO_CONNECTION;
}

// Copies the identifiers under the lock, since Logout may clear them from another thread.
// Transport failures and non-200 replies count as temporary server errors. A 200 reply is parsed
// and its identifier stored; only after that are auth_error, auth_status and the policy checked.
AccountSessionSignals::LoginResult AccountSession::performUpAuth() {
  QelUtf8String unhashed;
  QelUtf8String hashed;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    unhashed = _unhashedMachineIdentifier;
    hashed = _hashedMachineIdentifier;
  }
  QelUtf8String friendlyName;
  TheConfig->GetSystemPrettyName(friendlyName);
  UpAuthRequest request;
  request.set_uploader_id(Text(unhashed));
  request.set_friendly_name(Text(friendlyName));
  // The hash and mac fields go only with a hashed identifier; mac_identifier carries the unhashed
  // value.
  if (!IsEmpty(hashed)) {
    request.set_hash_identifier(Text(hashed));
    request.set_mac_identifier(Text(unhashed));
  }

  std::string url = ServiceAddresses::Get("AuthorizationUrl");
  WyreformHttpClient client(this, url.c_str(), BandwidthManager::kUnmanaged);
  HttpClientReturnCode sent = Post(client, request);
  if (sent == HTTPCLIENT_CERTIFICATE_FAILURE) {
    QEL_TRACE(QEL_TRACE_ERROR, "SSL error");
    return AccountSessionSignals::LOGIN_SECURE_CONNECTION_FAILED;
  }
  if (sent != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Authorization failed");
    return AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
  }
  long status = client.get_response_code();
  if (status != 200) {
    QEL_TRACE(QEL_TRACE_ERROR, "Got non-200 response (%d)", static_cast<int>(status));
    return AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
  }
  UploadResponse reply;
  if (!ParseReply(client, reply)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to parse response");
    return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
  }
  QEL_ASSERT(reply.response_type() == UploadResponse::AUTH_RESPONSE);

  // The machine is known by the service's identifier for it; a reply that
  // names none (or an empty or unreadable one) leaves the machine's own.
  QelUtf8String uploaderIdentifier = unhashed;
  if (reply.has_upauth_response()) {
    const std::string& given = reply.upauth_response().uploader_id();
    if (!given.empty() && isStringLegalUTF8(given.data(), static_cast<int>(given.size()))) {
      QEL_TRACE(QEL_TRACE_INFO, "Using uploader id %s", given.c_str());
      uploaderIdentifier = QelUtf8String(given);
    }
  }
  {
    // Stored even when the status below is a failure, but only if no Logout came since the attempt
    // began, so a signed-out session never regains an uploader identifier.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_attemptGeneration == _generation) {
      _uploaderIdentifier = uploaderIdentifier;
      TheConfig->SetMachineIdentifier(uploaderIdentifier);
    }
  }

  if (reply.auth_error()) {
    QEL_TRACE(QEL_TRACE_ERROR, "auth_error");
    return AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
  }
  if (!reply.has_auth_status()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Empty Auth Status");
    return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
  }
  // CLIENT_PLEASE_RETRY becomes a temporary server error so the retry rules apply; the other
  // refusals end the sign-in with a result the user can act on.
  if (reply.auth_status() != UploadResponse::OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Auth Status (%d)", static_cast<int>(reply.auth_status()));
    switch (reply.auth_status()) {
      case UploadResponse::MAX_LIMIT_REACHED:
        return AccountSessionSignals::LOGIN_TOO_MANY_MACHINES_FOR_ACCOUNT;
      case UploadResponse::CLIENT_BOUND_TO_OTHER_ACCOUNT:
      case UploadResponse::MAX_PER_MACHINE_USERS_EXCEEDED:
        return AccountSessionSignals::LOGIN_TOO_MANY_ACCOUNTS_ON_MACHINE;
      case UploadResponse::CLIENT_NOT_AUTHORIZED:
      case UploadResponse::NOT_SUBSCRIBED:
        return AccountSessionSignals::LOGIN_ACCOUNT_NOT_ON_SERVICE;
      case UploadResponse::CLIENT_PLEASE_RETRY:
        QEL_TRACE(QEL_TRACE_INFO, "Server requests retry");
        return AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
      case UploadResponse::UPGRADE_BRELLOW:
        return AccountSessionSignals::LOGIN_VERSION_TOO_OLD;
      default:
        QEL_TRACE(QEL_TRACE_ERROR, "Unexpected auth_status");
        return AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE;
    }
  }

  if (reply.has_policy()) {
    const ClientPolicy& policy = reply.policy();
    // An abort stops the sign-in before any of the policy's values are applied.
    if (policy.has_abort() && policy.abort()) {
      QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to ABORT");
      return AccountSessionSignals::LOGIN_SERVICE_UNAVAILABLE;
    }
    ClientStateValues::ApplyPolicy(policy);
  }
  moveTo(STATE_CLIENT_STATE);
  return AccountSessionSignals::LOGIN_OK;
}

// Falls back to local defaults. The locker and total counts come from the local upload count, and
// the purchased-since counter restarts at 0.
void AccountSession::resetServerLimits() {
  int uploaded = TheConfig->GetMusicFilesUploaded();
  TheConfig->SetLockerTrackLimit(kDefaultLockerTrackLimit);
  TheConfig->SetUserSongsInLocker(uploaded);
  TheConfig->SetTotalTrackCount(uploaded);
  TheConfig->SetUserPurchasedTracksSince(0);
  TheConfig->SetTrackSizeLimitMb(kDefaultTrackSizeLimitMb);
}

// Serves both as the last sign-in step and as a refresh from the user interface, so it reads
// _uploaderIdentifier under the lock. Example: a stored incremental token of 41 asks for purchases
// from 42.
AccountSessionSignals::LoginResult AccountSession::performClientState() {
  QelUtf8String uploaderIdentifier;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    uploaderIdentifier = _uploaderIdentifier;
  }
  ClientStateRequest request;
  request.set_uploader_id(Text(uploaderIdentifier));
  request.set_get_purchased_tracks_since(TheConfig->GetDownloadPurchasedIncrementalServerToken() + 1);

  std::string url = ServiceAddresses::Get("ClientStateUrl");
  WyreformHttpClient client(this, url.c_str(), BandwidthManager::kUnmanaged);
  HttpClientReturnCode sent = Post(client, request);
  if (sent != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Wyreform operation failed");
    // A certificate failure is no passing trouble of the server: it is
    // reported as such, as in every other step.
    if (sent == HTTPCLIENT_CERTIFICATE_FAILURE) return AccountSessionSignals::LOGIN_SECURE_CONNECTION_FAILED;
    return AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
  }
  UploadResponse reply;
  if (!ParseReply(client, reply)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to parse response");
    // An unreadable reply resets the limits and reports no connection; a background attempt
    // retries that.
    resetServerLimits();
    return AccountSessionSignals::LOGIN_NO_CONNECTION;
  }
  QEL_ASSERT(reply.response_type() == UploadResponse::CLIENT_STATE_RESPONSE);

  // Stored in every state, so a later refresh updates the values even when signed in.
  ClientStateValues::Store(reply.clientstate_response());

  // Called again later from the user interface, the request refreshes the
  // values only: it must not make a signed-out session look signed in.
  std::lock_guard<std::mutex> lock(_mutex);
  if (_state == STATE_CLIENT_STATE && _attemptGeneration == _generation) _state = STATE_LOGGED_IN;
  return AccountSessionSignals::LOGIN_OK;
}

// Returns false on a transport failure or an unreadable reply, and otherwise reports the reply's
// status.
bool AccountSession::DeleteUploadRequestedTracks() {
  QelUtf8String uploaderIdentifier;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    uploaderIdentifier = _uploaderIdentifier;
  }
  DeleteUploadRequestedRequest request;
  request.set_uploader_id(Text(uploaderIdentifier));

  std::string url = ServiceAddresses::Get("DeleteUploadRequestedUrl");
  WyreformHttpClient client(this, url.c_str(), BandwidthManager::kUnmanaged);
  if (Post(client, request) != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Wyreform operation failed");
    return false;
  }
  UploadResponse reply;
  if (!ParseReply(client, reply)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to parse response");
    return false;
  }
  QEL_ASSERT(reply.response_type() == UploadResponse::DELETE_UPLOAD_REQUESTED_RESPONSE);
  // An absent status reads as its default, OK.
  return reply.auth_status() == UploadResponse::OK;
}

// Runs for every finished attempt. Success goes to OnLoggedIn, which emits the result itself. A
// failure drops any old timer, then either marks a relogin pending and emits reloginRequested,
// which OnScheduleRelogin handles, or returns the state to idle.
void AccountSession::OnAttemptComplete(LoginResult result) {
  QEL_TRACE(QEL_TRACE_INFO, "Login attempt complete.  result (%d) state (%d)", static_cast<int>(result),
            static_cast<int>(state()));
  if (abandoned()) {
    // Signed out meanwhile: the attempt has no one to report to.
    QEL_TRACE(QEL_TRACE_INFO, "Login attempt abandoned");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Set before any signal goes out, so a listener calling GetLastLoginResult sees this attempt's
    // result.
    _lastResult = result;
  }
  if (result == AccountSessionSignals::LOGIN_OK) {
    OnLoggedIn();
    return;
  }
  deleteReloginTimer();
  bool willRetry = false;
  // Only these three failures can be retried; wrong credentials, refusals by the service and
  // certificate failures end the sign-in.
  bool retryable = result == AccountSessionSignals::LOGIN_NO_CONNECTION ||
                   result == AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE ||
                   result == AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR;
  if (retryable && ShouldRetryConnectionFailure(result, _attemptCount)) {
    willRetry = true;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _reloginPending = true;
    }
    AccountSessionSignals::reloginRequested.Emit();
  } else {
    std::lock_guard<std::mutex> lock(_mutex);
    _state = STATE_IDLE;
  }
  AccountSessionSignals::loginAttemptComplete.Emit(result, willRetry);
}

// Example: in a user-initiated sign-in, a temporary server error is retried after attempts 1, 2
// and 3, and stops after the fourth. In the background, no connection and temporary server errors
// always retry, while an unexpected failure stops once attemptCount exceeds 3.
bool AccountSession::ShouldRetryConnectionFailure(LoginResult result, int attemptCount) {
  QEL_TRACE(QEL_TRACE_DEBUG, "reason=%d attemptCount=%d", static_cast<int>(result), attemptCount);
  // The user waits for an answer: only a passing server trouble is tried
  // again, a few times. In the background there is no one waiting.
  if (_userInitiated) return result == AccountSessionSignals::LOGIN_TEMPORARY_SERVER_ERROR && attemptCount <= 3;
  return !(result == AccountSessionSignals::LOGIN_UNEXPECTED_FAILURE && attemptCount > 3);
}

// Arms the timer tagged with the attempt's generation, so a Logout in between makes it stale.
// Example: _reloginDelay 4 and _reloginSecondMs 1000 give 4000 ms; the 64-bit product is clamped
// to UINT32_MAX before the cast.
void AccountSession::OnScheduleRelogin() {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns if a new attempt or a Logout has cleared _reloginPending, or if the failed attempt
    // was abandoned.
    if (!_reloginPending || _attemptGeneration != _generation) return;
    generation = _generation;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Will reconnect in %d seconds", _reloginDelay);
  uint32_t delayMs = static_cast<uint32_t>(std::min<int64_t>(
      static_cast<int64_t>(_reloginDelay) * _reloginSecondMs, static_cast<int64_t>(UINT32_MAX)));
  _reloginTimer.reset(
      new QelTimer<AccountSession>(this, delayMs, false, this, &AccountSession::reconnectSequence));
  _reloginTimerGeneration = generation;
  _reloginTimer->Start();
}

// Example: 4 gives 8 plus a draw from -4 to 4, about 4 to 12. Values below 1 count as 1, so 0
// gives about 1 to 3. A single step may land above kMaxReloginDelaySeconds; the next call then
// returns it exactly.
int AccountSession::NextReloginDelay(int delaySeconds) {
  if (delaySeconds >= kMaxReloginDelaySeconds) return kMaxReloginDelaySeconds;
  if (delaySeconds < 1) delaySeconds = 1;
  return 2 * delaySeconds + RandomUtils::IntInRange(-delaySeconds, delaySeconds);
}

// Ignores a timer that a Logout made stale, or whose relogin was cancelled after it was armed. The
// delay grows before the attempt, so the next OnScheduleRelogin waits longer: first about 1 s,
// then about 1 to 3 s.
void AccountSession::reconnectSequence(QelTimerBase&) {
  QEL_TRACE(QEL_TRACE_DEBUG, "AccountSession::reconnectSequence()");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_reloginPending || _reloginTimerGeneration != _generation) return;
  }
  _reloginDelay = NextReloginDelay(_reloginDelay);
  if (canReconnect()) HandleReconnect();
}

// Always true here; it is virtual, so a subclass may hold reconnects back.
bool AccountSession::canReconnect() { return true; }

// Reads the state the failed attempt stopped in. A refresh-token restart resets _userInitiated, so
// after a user's code exchange has succeeded, later retries follow the background rules.
void AccountSession::HandleReconnect() {
  QEL_TRACE(QEL_TRACE_DEBUG, "AccountSession::HandleReconnect()");
  uint64_t generation;
  State current;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    generation = _generation;
    current = _state;
  }
  // A failed code exchange is tried again with the same code; everything
  // else renews through the refresh token, as a background attempt.
  if (current == STATE_EXCHANGE_CODE) {
    runLoginAttempt(generation);
  } else {
    onLoginWithRefreshToken();
  }
}

// Records the hardware address of the local interface that reaches the reachability host, or an
// empty one when either lookup fails. It then resets the backoff, the attempt count and the
// one-time renewal, and stamps the sign-in user and time that onAuthenticationFailed compares
// against.
void AccountSession::OnLoggedIn() {
  QEL_TRACE(QEL_TRACE_INFO, "Login successful");
  std::string host;
  unsigned short port = 0;
  unsigned ip = 0;
  unsigned localIp = 0;
  std::string mac;
  if (ServiceAddresses::GetReachabilityHost(host, port) &&
      SocketUtilities::GetLocalInterfaceToReachHost(host.c_str(), port, ip, localIp, mac)) {
    TheConfig->SetARPAddress(mac.c_str());
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to retrieve the ARP address");
    TheConfig->SetARPAddress("");
  }
  _reloginDelay = 1;
  _attemptCount = 0;
  _userInitiated = false;
  TheConfig->GetUsername(_lastLoginUser);
  _lastLoginMs = NowMs();
  _authFailureHandled = false;
  // Emitted here rather than in OnAttemptComplete; false because no retry follows.
  AccountSessionSignals::loginAttemptComplete.Emit(AccountSessionSignals::LOGIN_OK, false);
}

// Example: after a sign-in at 10000 ms, a failure at 25000 ms falls within the 30000 ms grace and
// is ignored. One at 45000 ms renews the token, and later failures wait for the next successful
// sign-in. A change of username also blocks renewal.
void AccountSession::onAuthenticationFailed() {
  QelUtf8String user;
  TheConfig->GetUsername(user);
  // Only a session that signed in renews, once per sign-in, and not in
  // the sign-in's first moments, when a refused request may still have
  // carried the old token.
  if (_authFailureHandled || _lastLoginMs < 0 || Text(user) != Text(_lastLoginUser) ||
      NowMs() - _lastLoginMs < kAuthFailureGraceMs) {
    return;
  }
  _authFailureHandled = true;
  onLoginWithRefreshToken();
}
