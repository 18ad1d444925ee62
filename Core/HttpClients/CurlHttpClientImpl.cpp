/*
 * Runs HTTP requests through one libcurl easy handle per object, with OpenSSL beneath. init sets
 * the fixed options: URL, callbacks, protocols, redirects, proxy, TLS and time limits. The add_
 * and set_ members then shape the request, and performPrivate sends it with the collected headers
 * and maps libcurl's result to OK, retry, certificate failure or failure. During a transfer the
 * static callbacks get `this` as their user pointer. They fill _responseBody and _responseHeaders,
 * feed the upload from the stream and end the transfer as soon as MustStop holds. For every TLS
 * connection a store loaded from "roots.pem" replaces the default one.
 */
#include "Core/HttpClients/CurlHttpClientImpl.h"

#include "Core/HttpClients/HttpClientInputStream.h"
#include "Core/HttpClients/HttpHeaderParser.h"
#include "Core/HttpClients/ProxyResolver.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/BuildVersion.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/records/PeerSignals.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// The build's version macro is joined to the literal pieces at compile time, so the agent text is
// one constant.
const char kUserAgent[] = "Brellow (" BRELLOW_VERSION_COMMAS " HTTPS - Linux)";
const long kConnectTimeoutSeconds = 20;
// A redirect loop ends as a failure instead of running forever.
const long kMaxRedirects = 10;
// Every request ends: within this many seconds, plus the time its body
// takes at kSlowestBodyBytesPerSecond, unless its owner gives a limit of
// its own. A stalled one ends sooner ("TransferStallSeconds").
const int64_t kBaseTotalSeconds = 600;
// Used to widen the total limit by body size: a body of 1,048,576 bytes adds 1,048,576 / 4096 =
// 256 seconds, so 856 in all.
const int64_t kSlowestBodyBytesPerSecond = 4096;

// Owns the header list of one transfer.
class HeaderList {
 public:
  // An empty list is a null pointer; libcurl treats a null header list as no extra headers.
  HeaderList() : _list(nullptr) {}
  // curl_slist_free_all accepts null, so a list that never got a line is freed without a check.
  ~HeaderList() { curl_slist_free_all(_list); }
  // Copying is refused so that exactly one owner frees the list.
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void Append(const std::string& line) {
    // On failure libcurl returns null and leaves the existing list intact, which is why `_list` is
    // only replaced on success.
    curl_slist* longer = curl_slist_append(_list, line.c_str());
    if (longer == nullptr) {
      QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "curl_slist_append");
      return;
    }
    _list = longer;
  }
  curl_slist* value() const { return _list; }

 private:
  curl_slist* _list;
};

// Logs a failed option but goes on, so one refused setting does not abandon the request.
void CheckOption(CURLcode code, const char* call) {
  if (code != CURLE_OK) QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", call);
}

// Checks for both CR and LF, since either alone can end a header line.
bool HoldsLineBreak(const char* text) { return strchr(text, '\r') != nullptr || strchr(text, '\n') != nullptr; }

std::string SubjectOf(X509* certificate) {
  if (certificate == nullptr) return "(none)";
  char subject[512];
  // X509_NAME_oneline truncates a longer subject to the 512-byte buffer and keeps it
  // NUL-terminated.
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  return subject;
}

// Replaces the standard chain verification so that a refused peer leaves
// its reason and its chain in the log.
int CurlSslVerifyCertificate(X509_STORE_CTX* storeContext, void*) {
  // A positive result is a verified chain and is passed on unchanged; 0 or below falls through to
  // logging.
  int verified = X509_verify_cert(storeContext);
  if (verified > 0) return verified;
  // Reads the oldest queued OpenSSL error so that its code appears beside the verification reason.
  unsigned long queued = ERR_get_error();
  QEL_TRACE(QEL_TRACE_ERROR, "Failed to Verify Certificate: %s (%s:0x%08lx)",
            SubjectOf(X509_STORE_CTX_get_current_cert(storeContext)).c_str(),
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(storeContext)), queued);
  // get1_chain hands back a copy that holds its own references; the pop_free below releases it and
  // every certificate in it.
  STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(storeContext);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    BIO* pem = BIO_new(BIO_s_mem());
    // Without a memory BIO nothing more can be printed, so the loop ends instead of skipping one
    // certificate.
    if (pem == nullptr) break;
    PEM_write_bio_X509(pem, certificate);
    char* text = nullptr;
    long length = BIO_get_mem_data(pem, &text);
    // The length is capped at INT_MAX because the %.*s precision takes an int.
    QEL_TRACE(QEL_TRACE_ERROR, "Certificate %s:\n%.*s", SubjectOf(certificate).c_str(),
              static_cast<int>(std::min<long>(length, INT_MAX)), text != nullptr ? text : "");
    BIO_free(pem);
  }
  if (chain != nullptr) sk_X509_pop_free(chain, X509_free);
  // Empties the OpenSSL error queue so these errors are not read later as the cause of another
  // call on this thread.
  ERR_clear_error();
  // Returning 0 refuses the peer, which fails the handshake.
  return 0;
}

// A certificate store holding exactly the certificates of "roots.pem", with
// the verification flags the transport chose for the store it replaces.
bool LoadCertificates(SSL_CTX* context) {
  QelFilePath path(TheConfig->_configFolder);
  path.Append(QelUtf8String("roots.pem"));
  X509_STORE* store = X509_STORE_new();
  // The store is used only if the file path resolves, the file is not empty and loading it
  // succeeds; otherwise no store is installed.
  if (store != nullptr && path.GetError() == 0 && path.GetSizeInBytes() > 0 &&
      X509_STORE_load_locations(store, path.GetBytes(), nullptr) == 1) {
    X509_STORE* previous = SSL_CTX_get_cert_store(context);
    // Copies the flags of the store being replaced so the new store verifies with the same
    // settings.
    if (previous != nullptr) X509_STORE_set_flags(store, X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(previous)));
    // The context takes ownership of the new store and frees the one it held, so `store` must not
    // be freed here afterwards.
    SSL_CTX_set_cert_store(context, store);
    SSL_CTX_set_cert_verify_callback(context, CurlSslVerifyCertificate, nullptr);
    return true;
  }
  // Reached only on failure, where the new store was never handed over; X509_STORE_free accepts
  // null.
  X509_STORE_free(store);
  ERR_clear_error();
  QEL_TRACE(QEL_TRACE_ERROR, "Failed to add default Roots");
  return false;
}

}  // namespace

// Needs `_curlHandle` in scope, so it works only inside members; the option name is stringized
// into the failure trace.
#define CURL_SET(option, value) CheckOption(curl_easy_setopt(_curlHandle, option, value), "curl_easy_setopt(" #option ")")

// Out-of-class definition needed because std::min takes kMaxReplyBytes by reference, which
// odr-uses it.
const size_t CurlHttpClientImpl::kMaxReplyBytes;

CurlHttpClientImpl* CurlHttpClientImpl::Create(Processor* owner, int bandwidthPriority) {
  return new CurlHttpClientImpl(owner, bandwidthPriority);
}

CurlHttpClientImpl::CurlHttpClientImpl(Processor* owner, int bandwidthPriority)
    : CommonHttpClientImpl(owner, bandwidthPriority),
      _curlHandle(curl_easy_init()),
      _startTime(time(nullptr)),
      _upload(false),
      _download(false),
      _reportProgress(false),
      _plainHttpAllowed(false),
      _replyTooLarge(false),
      _lastProgressSecond(_startTime),
      _inputStream(nullptr) {
  // Starts as an empty string so that no leftover text is logged before the first transfer.
  _errorBuffer[0] = '\0';
  QEL_ASSERT(_curlHandle != NULL);
}

CurlHttpClientImpl::~CurlHttpClientImpl() {
  if (_curlHandle != nullptr) curl_easy_cleanup(_curlHandle);
}

// The base class stores the URL first, because the option setters read it back through url().
// add_time_limits runs last, and a later add_body or add_body_input_stream replaces its total
// limit.
void CurlHttpClientImpl::init(const char* url, const char* method) {
  CommonHttpClientImpl::init(url, method);
  add_common_options(this->url().c_str());
  add_proxy_options(this->url().c_str());
  add_ssl_options();
  add_time_limits();
}

void CurlHttpClientImpl::add_time_limits() {
  // Fewer than one byte a second, either way, over the stall time is no
  // transfer: the attempt ends as a time-out.
  long stall = std::max(OverrideKeys::GetInt("TransferStallSeconds"), 1);
  CURL_SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
  CURL_SET(CURLOPT_LOW_SPEED_TIME, stall);
  // The default total limit for a request without a body; a body setter recomputes it.
  set_timeout(kBaseTotalSeconds);
}

// Clearing the request headers too means each new request must add its own. The new _startTime
// lets MustStop compare this request, not an older one, with the connection reset time.
void CurlHttpClientImpl::reset() {
  _requestHeaders.clear();
  _responseHeaders.clear();
  _responseBody.clear();
  _replyTooLarge = false;
  _startTime = time(nullptr);
}

void CurlHttpClientImpl::add_common_options(const char* url) {
  CURL_SET(CURLOPT_URL, url);
  CURL_SET(CURLOPT_WRITEFUNCTION, CurlClientWriteCallback);
  CURL_SET(CURLOPT_WRITEDATA, this);
  CURL_SET(CURLOPT_HEADERFUNCTION, CurlClientHeaderCallback);
  CURL_SET(CURLOPT_HEADERDATA, this);
  CURL_SET(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Each transfer opens a new connection instead of reusing a cached one.
  CURL_SET(CURLOPT_FRESH_CONNECT, 1L);
  CURL_SET(CURLOPT_ERRORBUFFER, _errorBuffer);
  CURL_SET(CURLOPT_USERAGENT, kUserAgent);
  // Engine threads must not receive the transport's time-out signals.
  CURL_SET(CURLOPT_NOSIGNAL, 1L);
  CURL_SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The same list limits the first request and every redirect, so a redirect can never fall from
  // HTTPS to HTTP unless allowPlainHttp was called before init.
  const char* protocols = _plainHttpAllowed ? "http" : "https";
  CURL_SET(CURLOPT_PROTOCOLS_STR, protocols);
  CURL_SET(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  CURL_SET(CURLOPT_FOLLOWLOCATION, 1L);
  CURL_SET(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Installed here for every request; add_download_options installs the same callback again, which
  // is harmless.
  add_progress_options();
  // Debug tracing through CurlClientDebugCallback is switched on only by the "EnableDebugCurl"
  // override.
  if (TheConfig->GetOverrideConfigBool("EnableDebugCurl", false)) {
    CURL_SET(CURLOPT_DEBUGFUNCTION, CurlClientDebugCallback);
    CURL_SET(CURLOPT_DEBUGDATA, this);
    CURL_SET(CURLOPT_VERBOSE, 1L);
  } else {
    CURL_SET(CURLOPT_VERBOSE, 0L);
  }
}

// Every transfer runs the progress callback, so that a stalled one is still
// stopped by a pause, a shutdown or a network change.
void CurlHttpClientImpl::add_progress_options() {
  CURL_SET(CURLOPT_XFERINFOFUNCTION, CurlClientProgressCallback);
  CURL_SET(CURLOPT_XFERINFODATA, this);
  CURL_SET(CURLOPT_NOPROGRESS, 0L);
}

// Returns false only for a proxy type it cannot map; the direct-connection settings made above
// then stay in force.
bool CurlHttpClientImpl::add_proxy_options(const char* url) {
  // No proxy unless the resolver names one, whatever the environment says.
  CURL_SET(CURLOPT_PROXY, "");
  CURL_SET(CURLOPT_HTTPPROXYTUNNEL, 0L);
  CURL_SET(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  CURL_SET(CURLOPT_PROXYPORT, 0L);
  CURL_SET(CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
  CURL_SET(CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
  ProxyResolver* resolver = ProxyResolver::Installed();
  if (resolver == nullptr) return true;
  Proxy proxy;
  // A resolver that names no proxy leaves the request direct, and that still counts as success.
  if (!resolver->systemProxyForUrl(url, proxy, false)) return true;
  long type;
  switch (proxy._type) {
    case Proxy::TYPE_HTTP:
      type = CURLPROXY_HTTP;
      break;
    case Proxy::TYPE_HTTPS_TUNNEL:
      // HTTPS_TUNNEL is still an HTTP proxy, but with CONNECT tunnelling switched on.
      CURL_SET(CURLOPT_HTTPPROXYTUNNEL, 1L);
      type = CURLPROXY_HTTP;
      break;
    case Proxy::TYPE_SOCKS5:
      // The hostname variant lets the SOCKS5 proxy resolve host names instead of the local
      // resolver.
      type = CURLPROXY_SOCKS5_HOSTNAME;
      break;
    default:
      return false;
  }
  CURL_SET(CURLOPT_PROXY, proxy._host.c_str());
  CURL_SET(CURLOPT_PROXYTYPE, type);
  CURL_SET(CURLOPT_PROXYPORT, static_cast<long>(proxy._port));
  // User and password are set only when given, so an empty field keeps the null set above.
  if (!proxy._user.empty()) CURL_SET(CURLOPT_PROXYUSERNAME, proxy._user.c_str());
  if (!proxy._password.empty()) CURL_SET(CURLOPT_PROXYPASSWORD, proxy._password.c_str());
  return true;
}

void CurlHttpClientImpl::add_ssl_options() {
  // 2 makes libcurl check that the certificate names the requested host, besides the chain check
  // enabled by VERIFYPEER.
  CURL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  CURL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  CURL_SET(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Makes every TLS connection call CurlClientSslContextCallback, which installs the "roots.pem"
  // store.
  CURL_SET(CURLOPT_SSL_CTX_FUNCTION, CurlClientSslContextCallback);
  CURL_SET(CURLOPT_SSL_CTX_DATA, this);
  // Trust comes from "roots.pem" alone, loaded afresh for every connection.
  CURL_SET(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  CURL_SET(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  CURL_SET(CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

bool CurlHttpClientImpl::add_body(const char* data, long length) {
  // Refuses a negative length, and a null pointer with a positive length; a null pointer with
  // length 0 is accepted as an empty body.
  if (length < 0 || (data == nullptr && length > 0)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Refused a body of %ld bytes for %s", length, url().c_str());
    return false;
  }
  CURL_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  // An empty literal stands in for a null or zero-length body, so libcurl always receives a valid
  // pointer and still sends a POST.
  CURL_SET(CURLOPT_POSTFIELDS, length > 0 ? data : "");
  // The total limit grows with the body size; see kSlowestBodyBytesPerSecond for a worked example.
  set_timeout(kBaseTotalSeconds + length / kSlowestBodyBytesPerSecond);
  _reportProgress = true;
  return true;
}

bool CurlHttpClientImpl::add_body_input_stream(HttpClientInputStream* stream, int64_t size) {
  if (stream == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Refused an upload without a body stream for %s", url().c_str());
    return false;
  }
  // The stream is only borrowed; CurlClientReadCallback reads from it during perform, so it must
  // outlive the transfer.
  _inputStream = stream;
  // A negative size is passed on as unknown length.
  CURL_SET(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  CURL_SET(CURLOPT_UPLOAD, 1L);
  CURL_SET(CURLOPT_READFUNCTION, CurlClientReadCallback);
  CURL_SET(CURLOPT_READDATA, this);
  // A body of unknown length has no total limit: the stall limit ends it.
  set_timeout(size >= 0 ? kBaseTotalSeconds + size / kSlowestBodyBytesPerSecond : 0);
  _upload = true;
  _reportProgress = true;
  return true;
}

void CurlHttpClientImpl::add_download_options() {
  add_progress_options();
  _download = true;
  _reportProgress = true;
}

void CurlHttpClientImpl::add_header(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') {
    QEL_TRACE(QEL_TRACE_ERROR, "Refused a request header without a name");
    return;
  }
  if (value == nullptr) value = "";
  // A line break would let the text start a header, or a request, of its
  // own; the value is not logged, it may be a credential.
  if (HoldsLineBreak(name) || HoldsLineBreak(value)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Refused the request header %s: it holds a line break", name);
    return;
  }
  // A repeated name replaces the earlier value, so each header is sent once.
  _requestHeaders[name] = value;
}

void CurlHttpClientImpl::set_max_upload_speed(int64_t bytesPerSecond) {
  // Negative speeds are clamped to 0, which libcurl takes as no cap.
  CURL_SET(CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(std::max<int64_t>(bytesPerSecond, 0)));
}

void CurlHttpClientImpl::set_max_download_speed(int64_t bytesPerSecond) {
  CURL_SET(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(std::max<int64_t>(bytesPerSecond, 0)));
}

void CurlHttpClientImpl::set_timeout(int64_t seconds) {
  // Clamped to [0, LONG_MAX]: a negative value becomes 0, which in libcurl means no total limit,
  // and a huge value cannot wrap when narrowed to long.
  CURL_SET(CURLOPT_TIMEOUT, static_cast<long>(std::min<int64_t>(std::max<int64_t>(seconds, 0), LONG_MAX)));
}

long CurlHttpClientImpl::get_response_code() {
  long code = 0;
  // Stays 0 when no response was received or the handle is missing.
  if (_curlHandle != nullptr) curl_easy_getinfo(_curlHandle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

double CurlHttpClientImpl::get_upload_speed() {
  curl_off_t speed = 0;
  if (_curlHandle != nullptr) curl_easy_getinfo(_curlHandle, CURLINFO_SPEED_UPLOAD_T, &speed);
  QEL_TRACE(QEL_TRACE_DEBUG, "Upload_speed=%lfBs", static_cast<double>(speed));
  return static_cast<double>(speed);
}

double CurlHttpClientImpl::get_download_speed() {
  curl_off_t speed = 0;
  if (_curlHandle != nullptr) curl_easy_getinfo(_curlHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  QEL_TRACE(QEL_TRACE_DEBUG, "Download_speed=%lfBs", static_cast<double>(speed));
  return static_cast<double>(speed);
}

HttpClientReturnCode CurlHttpClientImpl::performPrivate() {
  // A handle that curl_easy_init could not create fails the request without a retry.
  if (_curlHandle == nullptr) return HTTPCLIENT_FAILURE;
  // What an earlier attempt received (a Retry-After, a Location) says
  // nothing about this one.
  _responseHeaders.clear();
  _replyTooLarge = false;
  HeaderList headers;
  // The list is rebuilt from the map on each attempt, one "name: value" line per header.
  for (const auto& header : _requestHeaders) headers.Append(header.first + ": " + header.second);
  CURL_SET(CURLOPT_HTTPHEADER, headers.value());
  // A request that carries the account's token is not redirected: the
  // token would travel along to wherever the redirect points.
  bool carriesToken = _requestHeaders.find("Authorization") != _requestHeaders.end();
  CURL_SET(CURLOPT_FOLLOWLOCATION, carriesToken ? 0L : 1L);
  _errorBuffer[0] = '\0';
  // Blocks until the transfer ends; the callbacks below run on this thread during the call.
  CURLcode code = curl_easy_perform(_curlHandle);
  // The list is freed when `headers` goes out of scope, so the handle must stop pointing at it
  // before then.
  CURL_SET(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  // Checked before `code`: append_response refuses the bytes, libcurl then reports a write error,
  // and without this check that error would be mapped to a retry.
  if (_replyTooLarge) {
    // Asking again would only fetch the same flood.
    QEL_TRACE(QEL_TRACE_ERROR, "Refused a reply of more than %zu bytes from %s", kMaxReplyBytes, url().c_str());
    // Swapping with an empty string releases the memory, which clear() might keep.
    std::string().swap(_responseBody);
    return HTTPCLIENT_FAILURE;
  }
  if (code == CURLE_OK) return HTTPCLIENT_OK;

  QEL_TRACE(QEL_TRACE_ERROR, "curl_easy_perform failed with %d", static_cast<int>(code));
  if (_errorBuffer[0] != '\0') QEL_TRACE(QEL_TRACE_INFO, "%s: %s", url().c_str(), _errorBuffer);
  // Network and callback-stop failures map to retry: a stop by MustStop surfaces as a write error
  // or an aborted-by-callback code. Every code not listed fails for good.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return HTTPCLIENT_RETRY;
    case CURLE_PEER_FAILED_VERIFICATION:
      QEL_TRACE(QEL_TRACE_ERROR, "Certificate error");
      return HTTPCLIENT_CERTIFICATE_FAILURE;
    default:
      return HTTPCLIENT_FAILURE;
  }
}

size_t CurlHttpClientImpl::append_response(const void* data, size_t length) {
  // The subtraction cannot wrap because size is capped at kMaxReplyBytes first. With 10 bytes left
  // under the limit, a 20-byte piece sets the flag and returns 0.
  if (length > kMaxReplyBytes - std::min(_responseBody.size(), kMaxReplyBytes)) {
    _replyTooLarge = true;
    // Returning fewer bytes than offered makes libcurl end the transfer.
    return 0;
  }
  _responseBody.append(static_cast<const char*>(data), length);
  return length;
}

int CurlHttpClientImpl::on_progress(int64_t, int64_t, int64_t, int64_t uploadNow) {
  time_t now = time(nullptr);
  // Compares whole seconds, so at most one report goes out per second; the first one comes in the
  // second after construction or the previous report.
  if (now == _lastProgressSecond) return 0;
  _lastProgressSecond = now;
  if (_reportProgress) {
    // The thread id tells listeners which transfer the byte count belongs to.
    PeerSignals::uploadProgress.Emit(static_cast<unsigned long>(pthread_self()),
                                     static_cast<unsigned long>(uploadNow));
  }
  return 0;
}

bool CurlHttpClientImpl::shouldAbort() {
  if (_upload && TheConfig->GetUserUploadsPaused()) return true;
  if (_download && TheConfig->GetUserDownloadsPaused()) return true;
  // A null owner never requests a shutdown.
  return owner() != nullptr && owner()->MustShutdown();
}

bool CurlHttpClientImpl::isServerPaused() {
  // An upload looks only at the upload pause, even when _download is also set.
  if (_upload) return TheConfig->GetServerUploadPauseSeconds() > 0;
  if (_download) return TheConfig->GetServerDownloadPauseSeconds() > 0;
  return false;
}

bool CurlHttpClientImpl::MustStop(CurlHttpClientImpl* client) {
  // A missing client stops the transfer.
  if (client == nullptr) return true;
  return client->shouldAbort() || client->isServerPaused() ||
         client->_startTime < static_cast<time_t>(TheConfig->GetConnectionResetTime());
}

size_t CurlHttpClientImpl::CurlClientWriteCallback(char* data, size_t size, size_t count, void* client) {
  CurlHttpClientImpl* self = static_cast<CurlHttpClientImpl*>(client);
  // Returning 0 ends the transfer with a write error, which performPrivate maps to a retry.
  if (MustStop(self)) return 0;
  return self->append_response(data, size * count);
}

size_t CurlHttpClientImpl::CurlClientHeaderCallback(char* line, size_t size, size_t count, void* client) {
  CurlHttpClientImpl* self = static_cast<CurlHttpClientImpl*>(client);
  if (MustStop(self)) return 0;
  std::string name, value;
  // Lines the parser rejects, such as the status line or the blank end line, are still counted as
  // taken so the transfer goes on. A repeated header keeps its last value.
  if (HttpHeaderParser::ParseLine(line, size * count, name, value)) self->_responseHeaders[name] = value;
  return size * count;
}

size_t CurlHttpClientImpl::CurlClientReadCallback(char* buffer, size_t size, size_t count, void* client) {
  CurlHttpClientImpl* self = static_cast<CurlHttpClientImpl*>(client);
  if (MustStop(self)) return CURL_READFUNC_ABORT;
  if (self->_inputStream == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "input_stream_ != NULL");
    return CURL_READFUNC_ABORT;
  }
  // Capped to INT32_MAX because the stream reports its count as int32_t.
  size_t length = std::min<size_t>(size * count, INT32_MAX);
  int32_t read = self->_inputStream->read(buffer, length);
  // A read error is not the end of the body: the service would take the
  // bytes sent so far for the whole file.
  if (read < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to read the body of %s", self->url().c_str());
    // Aborting makes the transfer fail instead of ending the body early, as a return of 0 would.
    return CURL_READFUNC_ABORT;
  }
  // The result never exceeds the requested length, so a stream that reports more cannot make
  // libcurl read past the buffer.
  return static_cast<size_t>(std::min<size_t>(static_cast<size_t>(read), length));
}

int CurlHttpClientImpl::CurlClientProgressCallback(void* client, curl_off_t downloadTotal, curl_off_t downloadNow,
                                                   curl_off_t uploadTotal, curl_off_t uploadNow) {
  CurlHttpClientImpl* self = static_cast<CurlHttpClientImpl*>(client);
  // A non-zero return makes libcurl end the transfer as aborted by the callback.
  if (MustStop(self)) return 1;
  // Runs on every callback, unthrottled, so the bandwidth share follows the transfer while
  // on_progress reports once a second.
  BandwidthManager::instance().updateAllocation(&self->registration());
  return self->on_progress(downloadTotal, downloadNow, uploadTotal, uploadNow);
}

int CurlHttpClientImpl::CurlClientDebugCallback(CURL*, curl_infotype kind, char* text, size_t size, void* client) {
  if (kind == CURLINFO_TEXT && client != nullptr && size > 0) {
    // Only informational text is traced. size - 1 drops its trailing newline, and the size > 0
    // test keeps that subtraction from wrapping.
    QEL_TRACE(QEL_TRACE_DEBUG, "*** %.*s ***", static_cast<int>(std::min<size_t>(size - 1, INT_MAX)), text);
  }
  return 0;
}

CURLcode CurlHttpClientImpl::CurlClientSslContextCallback(CURL*, void* sslContext, void* client) {
  CurlHttpClientImpl* self = static_cast<CurlHttpClientImpl*>(client);
  if (self == nullptr || self->shouldAbort()) {
    QEL_TRACE(QEL_TRACE_INFO, "SSL Context shutting down");
    // A user pause or shutdown surfaces here as a peer verification error, which performPrivate
    // reports as HTTPCLIENT_CERTIFICATE_FAILURE.
    return CURLE_PEER_FAILED_VERIFICATION;
  }
  return LoadCertificates(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION;
}
