/*
 * Implements the request loop that the concrete transports share. perform adds the bearer header
 * and runs one transfer per attempt through performPrivate, while the bandwidth registration is
 * counted. It then sorts the outcome into success, a final failure or a retry. Retries wait on the
 * owner's shutdown for a jittered, doubling delay that starts and is capped at configurable
 * values. The "CommunicationProblems" flag tracks whether the last attempt ended in a retryable
 * failure.
 */
#include "Core/HttpClients/CommonHttpClientImpl.h"

#include "Core/HttpClients/HttpHeaderParser.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/RandomUtils.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"

#include <algorithm>
#include <climits>

namespace {

// Delays are whole seconds of at least 1: a delay of 0 would repeat a
// failing request without pause.
int64_t AtLeastOneSecond(int64_t seconds) { return std::max<int64_t>(seconds, 1); }

}  // namespace

CommonHttpClientImpl::CommonHttpClientImpl(Processor* owner, int bandwidthPriority)
    : _owner(owner), _registration(bandwidthPriority), _signalForbiddenAsAuthFailure(true), _attemptLimit(0) {}

CommonHttpClientImpl::~CommonHttpClientImpl() {}

void CommonHttpClientImpl::init(const char* url, const char* method) {
  reset();
  // A null address or method becomes an empty string.
  _url = url != nullptr ? url : "";
  _method = method != nullptr ? method : "";
}

void CommonHttpClientImpl::clear_response() { _responseBody.clear(); }

void CommonHttpClientImpl::set_device_id(const char* id) { add_header("X-Device-ID", id); }

void CommonHttpClientImpl::set_content_type(const char* type) { add_header("Content-Type", type); }

int64_t CommonHttpClientImpl::Jittered(int64_t delay) {
  // The half is held at INT_MAX / 2 so it fits the int range of the random call. Example: 5 gives
  // a half of 2 and a result of about 3 to 7, while 1 gives a half of 0 and comes back unchanged.
  int64_t half = std::min<int64_t>(delay / 2, INT_MAX / 2);
  if (half <= 0) return delay;
  return delay + RandomUtils::IntInRange(static_cast<int>(-half), static_cast<int>(half));
}

void CommonHttpClientImpl::addAuthorization() {
  // The token goes only where the account talks to: not to the network
  // probe, nor to session or download addresses on other hosts.
  if (!ServiceAddresses::MayCarryBearer(_url)) return;
  QelUtf8String token;
  TheConfig->GetCurrentAccessToken(token);
  std::string value = "Bearer ";
  // If the token cannot be read, the header goes out as "Bearer " with no token after it.
  if (token.GetError() == 0) value += token.GetBytes();
  add_header("Authorization", value.c_str());
}

HttpClientReturnCode CommonHttpClientImpl::perform(bool retry) {
  // Both settings are read once per call; the defaults are 3300 and 5 seconds.
  const int64_t maxDelay = AtLeastOneSecond(TheConfig->GetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300));
  int64_t delay = AtLeastOneSecond(TheConfig->GetOverrideConfigInt("ExponentialRetryStartSeconds", 5));
  addAuthorization();
  for (int attempts = 1;; ++attempts) {
    HttpClientReturnCode result;
    {
      // The transfer is counted in the bandwidth share only while it runs, not during the back-off
      // wait.
      BandwidthManager::ScopedRegistration share(&_registration, this);
      result = performPrivate();
    }
    if (result != HTTPCLIENT_OK) {
      QEL_TRACE(QEL_TRACE_ERROR, "Call to %s failed with result %d", _url.c_str(), result);
      if (result != HTTPCLIENT_RETRY) {
        // A transport failure that is not a retry ends the call at once and clears the flag.
        TheConfig->SetCommunicationProblems(false);
        return result;
      }
      // Without retry, the first retryable transport failure is given back as it is.
      if (!retry) return HTTPCLIENT_RETRY;
      delay = Jittered(delay);
    } else {
      long status = get_response_code();
      HttpHeaderMap& headers = get_response_headers();
      HttpHeaderMap::const_iterator backends = headers.find("X-Korvane-Backends");
      if (backends != headers.end()) {
        QEL_TRACE(QEL_TRACE_DEBUG, "HTTP response code %ld returned from Korvane Backends %s", status,
                  backends->second.c_str());
      } else {
        QEL_TRACE(QEL_TRACE_DEBUG, "HTTP response code %ld returned", status);
      }
      switch (status) {
        // Success, redirects and not-modified all count as OK and clear the flag.
        case 200:
        case 302:
        case 304:
        case 308:
          TheConfig->SetCommunicationProblems(false);
          return HTTPCLIENT_OK;
        case 400:
          QEL_TRACE(QEL_TRACE_ERROR, "Accessing %s using invalid path", _url.c_str());
          return HTTPCLIENT_FAILURE;
        case 401:
          QEL_TRACE(QEL_TRACE_INFO, "Authentication error accessing %s", _url.c_str());
          // Tells the session that the credentials were refused, then retries; the next
          // addAuthorization reads whatever token is stored by then.
          PeerSignals::authenticationFailed.Emit();
          delay = Jittered(delay);
          break;
        case 403:
          QEL_TRACE(QEL_TRACE_ERROR, "Accessing %s using invalid account", _url.c_str());
          if (_signalForbiddenAsAuthFailure) PeerSignals::authenticationFailed.Emit();
          return HTTPCLIENT_FAILURE;
        case 404:
          QEL_TRACE(QEL_TRACE_ERROR,
                    "Servers returned error 404 for URL %s (Bad Request). Don't retry this request.",
                    _url.c_str());
          return HTTPCLIENT_FAILURE;
        case 410:
          QEL_TRACE(QEL_TRACE_ERROR, "Servers returned error 410 for URL %s (Gone). Don't retry this request.",
                    _url.c_str());
          return HTTPCLIENT_FAILURE;
        case 500:
        case 502:
          // Server errors retry with a jittered delay. Statuses not listed fall to the default
          // case and retry with the plain delay.
          delay = Jittered(delay);
          break;
        case 503: {
          // The server's own delay where it is the longer, held at the cap
          // so that a huge value cannot park the request for good; a
          // shorter one would spend the attempts of a bounded caller in
          // moments.
          HttpHeaderMap::const_iterator retryAfter = headers.find("Retry-After");
          int64_t seconds = retryAfter != headers.end() ? HttpHeaderParser::ParseSeconds(retryAfter->second) : 0;
          // Example: a delay of 5 with Retry-After 120 waits 120, and Retry-After 9000 with the
          // default cap waits 3300. Retry-After 2 keeps the delay at 5.
          if (seconds > 0) delay = std::max(delay, std::min(seconds, maxDelay));
          break;
        }
        default:
          break;
      }
    }

    // Reached only by attempts that are to be retried.
    TheConfig->SetCommunicationProblems(true);
    if (!retry) return HTTPCLIENT_RETRY;
    // With a limit of 3, the third failed attempt is returned instead of waited on.
    if (_attemptLimit > 0 && attempts >= _attemptLimit) {
      QEL_TRACE(QEL_TRACE_ERROR, "Giving up on %s after %d attempts", _url.c_str(), attempts);
      return HTTPCLIENT_RETRY;
    }
    // Only an owner's shutdown can end a back-off wait.
    QEL_ASSERT(_owner != NULL);
    if (_owner == nullptr) return HTTPCLIENT_RETRY;
    // Held at INT_MAX to fit the int argument of the wait.
    int wait = static_cast<int>(std::min<int64_t>(delay, INT_MAX));
    QEL_TRACE(QEL_TRACE_DEBUG, "Retrying call to %s in %d seconds", _url.c_str(), wait);
    _owner->TimedWaitMustShutdown(wait);
    // A shutdown during the wait returns a failure, not a retry, so the caller stops too.
    if (_owner->MustShutdown()) return HTTPCLIENT_FAILURE;
    // The doubling comes after the wait: 5, 10, 20 and so on up to the cap. Each jittered value
    // feeds the next doubling.
    delay = std::min(2 * delay, maxDelay);
    clear_response();
    // The header is added again for each attempt, so a token stored during the wait is used.
    addAuthorization();
  }
}
