/*
 * Runs one resumable upload of a file over HTTP through a single HttpClient. startUploadSession
 * posts a JSON document that describes the file and carries the inlined fields. querySessionStatus
 * asks the control address how many bytes the service holds, and doUpload sends the data from that
 * point. Every reply goes through parseResponse, which takes a new control address from "Location"
 * and lets parseResponseBody map the body to an UploadState and record byte counts and addresses.
 * Session and data addresses can be passed in, so a known session can be queried and resumed
 * without a new start request.
 */
#include "Core/upload/DoxelClient.h"

#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/HttpClientInputStream.h"
#include "Core/upload/DoxelReply.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"

#include <json/json.h>
#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kTitlePrefix[] = "lofter-uploader-title";

// 500, 502 and 503 mean the service is down rather than the request being wrong; any other code
// goes on to the reply body.
bool ServerUnavailable(long code) { return code == 500 || code == 502 || code == 503; }

// Builds {"inlined": {content, contentType, name}}, leaving contentType out when it is null.
Json::Value Inlined(const std::string& content, const char* contentType, const std::string& name) {
  Json::Value value(Json::objectValue);
  value["content"] = content;
  if (contentType != nullptr) value["contentType"] = contentType;
  value["name"] = name;
  Json::Value field(Json::objectValue);
  field["inlined"] = value;
  return field;
}

void SetCommunicationProblems() {
  if (TheConfig != nullptr) TheConfig->SetCommunicationProblems(true);
}

}  // namespace

// Null texts become empty strings; an empty session or upload address makes querySessionStatus or
// doUpload fail until a reply supplies one. The title counter starts at rand() so separate clients
// begin from different numbers.
DoxelClient::DoxelClient(Processor* owner, const char* filename, const char* name, int length,
                         const char* contentType, long timeoutSeconds, const char* sessionUrl,
                         const char* uploadUrl, const char* startUrl)
    : _filename(filename != nullptr ? filename : ""),
      _name(name != nullptr ? name : ""),
      _length(length),
      _contentType(contentType != nullptr ? contentType : ""),
      _timeoutSeconds(timeoutSeconds),
      _startUrl(startUrl != nullptr ? startUrl : ""),
      _sessionControlUrl(sessionUrl != nullptr ? sessionUrl : ""),
      _uploadUrl(uploadUrl != nullptr ? uploadUrl : ""),
      _titleCounter(rand()) {
  const int priority = TheConfig != nullptr ? TheConfig->GetOverrideConfigInt("MusicUploadBandwidthPriority", 1) : 1;
  _httpClient.reset(CurlHttpClientImpl::Create(owner, priority));
}

DoxelClient::~DoxelClient() {
  // The removal carries the calling thread's id, the key the track status entries use, so the
  // entry reached is the destroying thread's.
  if (!_resultReported) {
    StatusSignals::RemoveFileUploadParams params;
    params.threadId = static_cast<unsigned long>(pthread_self());
    params.fileDone = false;
    params.success = false;
    params.status = static_cast<FileTransferStatus>(0);
    PeerSignals::uploadTrackRemoved.Emit(params);
  }
}

// Fields go in a fixed order: title, the external file description, the cover when given, then
// `fields` in key order. With a counter of 41 the title reads "lofter-uploader-title-41".
std::string DoxelClient::SessionRequest(const uint8_t* albumArt, size_t albumArtLength, bool artIsText,
                                        const std::map<std::string, std::string>& fields) const {
  Json::Value list(Json::arrayValue);
  char title[64];
  snprintf(title, sizeof title, "%s-%d", kTitlePrefix, _titleCounter);
  list.append(Inlined(title, "text/plain", "title"));

  Json::Value external(Json::objectValue);
  external["contentType"] = _contentType;
  external["filename"] = _filename;
  external["name"] = _name;
  external["put"] = Json::Value(Json::objectValue);
  // A length of 0 or less is treated as unknown, so no size is announced.
  if (_length > 0) external["size"] = static_cast<Json::Int64>(_length);
  Json::Value externalField(Json::objectValue);
  externalField["external"] = external;
  list.append(externalField);

  if (albumArt != nullptr && albumArtLength != 0) {
    std::string art;
    if (artIsText) {
      art.assign(reinterpret_cast<const char*>(albumArt), albumArtLength);
    } else {
      Base64().EncodeBuffer(reinterpret_cast<const char*>(albumArt), albumArtLength, art, false);
    }
    list.append(Inlined(art, nullptr, "AlbumArt"));
  }
  for (const auto& field : fields) list.append(Inlined(field.second, nullptr, field.first));

  Json::Value request(Json::objectValue);
  request["clientId"] = "Lofter Uploader";
  request["createSessionRequest"]["fields"] = list;
  request["protocolVersion"] = "0.8";
  // Json::Value keeps object members sorted by key; with no indentation the document is one line,
  // ended by the appended newline.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, request) + "\n";
}

UploadState DoxelClient::startUploadSession(const uint8_t* albumArt, size_t albumArtLength, bool artIsText,
                                            const std::map<std::string, std::string>& fields) {
  // Incremented before the document is built, so each session this client opens carries a new
  // title.
  ++_titleCounter;
  const std::string document = SessionRequest(albumArt, albumArtLength, artIsText, fields);
  _httpClient->init(_startUrl.c_str(), "POST");
  if (!_httpClient->add_body(document.data(), static_cast<long>(document.size()))) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to add body");
    return UPLOAD_STATE_FAILED;
  }
  _httpClient->add_header("Expect", "");
  // Only the data request names a type; an empty value keeps the
  // transport's form type off the session request.
  _httpClient->add_header("Content-Type", "");
  const HttpClientReturnCode result = _httpClient->perform(false);
  // Codes above HTTPCLIENT_RETRY are hard transport failures. HTTPCLIENT_RETRY itself is handled
  // only after the status check, so a 500, 502 or 503 response reports the service unavailable
  // even when the transport also asks for a retry.
  if (result > HTTPCLIENT_RETRY) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed with code %d", static_cast<int>(result));
    return UPLOAD_STATE_FAILED;
  }
  if (ServerUnavailable(_httpClient->get_response_code())) {
    SetCommunicationProblems();
    return UPLOAD_STATE_SERVER_UNAVAILABLE;
  }
  if (result == HTTPCLIENT_RETRY) {
    SetCommunicationProblems();
    return UPLOAD_STATE_RETRY;
  }
  // The session must come back OPEN and IN_PROGRESS, or the attempt is retried; on success the
  // reply's data address replaces _uploadUrl.
  return parseResponse("OPEN", "IN_PROGRESS");
}

UploadState DoxelClient::querySessionStatus() {
  if (_sessionControlUrl.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "session_control_url_.size() > 0");
    QEL_TRACE(QEL_TRACE_ERROR, "Failed - call startUploadSession first");
    return UPLOAD_STATE_FAILED;
  }
  _httpClient->init(_sessionControlUrl.c_str(), "PUT");
  _httpClient->add_header("Content-Range", "bytes */*");
  _httpClient->add_header("Expect", "");
  // Any result other than HTTPCLIENT_OK fails outright here; this request has no retry or
  // unavailable outcome.
  const HttpClientReturnCode result = _httpClient->perform(true);
  if (result != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "performHttpOperationWithRetry failed with result %d", static_cast<int>(result));
    return UPLOAD_STATE_FAILED;
  }
  const long code = _httpClient->get_response_code();
  // No state or status is demanded, so a finished session gives UPLOAD_STATE_DONE, and an open one
  // gives UPLOAD_STATE_READY_TO_SEND with the held byte count that doUpload resumes from.
  if (code == 200 || code == 308) return parseResponse(nullptr, nullptr);
  QEL_TRACE(QEL_TRACE_ERROR, "Status code returned %ld for Session URL %s", code, _sessionControlUrl.c_str());
  return UPLOAD_STATE_FAILED;
}

UploadState DoxelClient::doUpload(HttpClientInputStream* stream) {
  // Taken over first, so the stream is deleted on every return path, the early failures included.
  std::unique_ptr<HttpClientInputStream> owned(stream);
  if (_uploadUrl.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "upload_url_.size() > 0");
    QEL_TRACE(QEL_TRACE_ERROR, "Failed - call startUploadSession first");
    return UPLOAD_STATE_FAILED;
  }
  _httpClient->init(_uploadUrl.c_str(), "POST");
  _httpClient->add_header("Content-Type", _contentType.c_str());
  int64_t bodyLength = _length;
  // The offset is the byte count from the last parsed reply, so resuming depends on a status query
  // or an earlier reply having run.
  const int64_t offset = _bytesTransferred;
  if (offset != 0) {
    char range[96];
    if (_length > 0) {
      // Example: a 1000-byte file with 400 bytes held sends "bytes 400-999/1000" and a 600-byte
      // body.
      snprintf(range, sizeof range, "bytes %" PRId64 "-%" PRId64 "/%" PRId64, offset, _length - 1, _length);
      bodyLength = _length - offset;
    } else {
      // With an unknown length the range stays open-ended, and the body length passed on is the
      // unknown length itself.
      snprintf(range, sizeof range, "bytes %" PRId64 "-*/*", offset);
    }
    _httpClient->add_header("Content-Range", range);
  }
  if (owned == nullptr || !_httpClient->add_body_input_stream(owned.get(), bodyLength)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to add body");
    return UPLOAD_STATE_FAILED;
  }
  _httpClient->add_header("Expect", "");
  // Only a negative length switches to chunked transfer; a length of 0 is passed on as the body
  // length.
  if (_length < 0) _httpClient->add_header("Transfer-Encoding", "chunked");
  _httpClient->set_timeout(_timeoutSeconds);
  const HttpClientReturnCode result = _httpClient->perform(false);
  if (result > HTTPCLIENT_RETRY) {
    QEL_TRACE(QEL_TRACE_ERROR, "performHttpOperationWithRetry failed with result %d", static_cast<int>(result));
    return UPLOAD_STATE_FAILED;
  }
  if (ServerUnavailable(_httpClient->get_response_code())) return UPLOAD_STATE_SERVER_UNAVAILABLE;
  if (result == HTTPCLIENT_RETRY) return UPLOAD_STATE_RETRY;
  // A finished upload must come back FINALIZED and COMPLETED; any other state or status is
  // retried.
  return parseResponse("FINALIZED", "COMPLETED");
}

double DoxelClient::getUploadSpeed() { return _httpClient->get_upload_speed(); }

UploadState DoxelClient::parseResponse(const char* expectedState, const char* expectedStatus) {
  // Both the session request and the status query may name a new control address; without the
  // header the old one stays.
  HttpHeaderMap& headers = _httpClient->get_response_headers();
  auto location = headers.find("Location");
  if (location != headers.end()) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Session Control URL set to %s", location->second.c_str());
    _sessionControlUrl = location->second;
  }
  return parseResponseBody(_httpClient->get_response_body(), expectedState, expectedStatus);
}

UploadState DoxelClient::parseResponseBody(const std::string& body, const char* expectedState,
                                           const char* expectedStatus) {
  DoxelReply reply;
  std::string problem;
  if (!DoxelReply::Parse(body, &reply, &problem)) {
    // A reply cut short or replaced on its way (a proxy's page, a front end
    // that gave up) says nothing about the track: the attempt is tried
    // again, and a session the service finished is found by the next
    // attempt's status query.
    QEL_TRACE(QEL_TRACE_ERROR, "Parse failed %s", problem.c_str());
    return UPLOAD_STATE_RETRY;
  }
  if (reply.hasError) {
    QEL_TRACE(QEL_TRACE_DEBUG, "errorMessage field %s", body.c_str());
    // An authentication refusal is signalled to listeners and then treated as retryable.
    if (reply.reason == "AUTH_REQUIRED") {
      PeerSignals::authenticationFailed.Emit();
      return UPLOAD_STATE_RETRY;
    }
    if (reply.reason != "REQUEST_REJECTED") return UPLOAD_STATE_RETRY;
    // For a rejected request the embedded response code decides first: 200 means the service
    // already holds the file, and 204 means it wants the metadata again.
    if (reply.responseCode == 200) return UPLOAD_STATE_DONE;
    if (reply.responseCode == 204) return UPLOAD_STATE_RESEND_METADATA;
    QEL_TRACE(QEL_TRACE_ERROR, "Upload failed for upload id %s reason %" PRId64 " %s", reply.uploadId.c_str(),
              reply.responseCode, reply.reasonText.c_str());
    // A rejection with code 503, or described as "bigtable_failure" or "abandoned", is reported
    // unavailable before the 403 and size tests. Any rejection left unmatched fails.
    if (reply.reasonText == "bigtable_failure" || reply.reasonText == "abandoned" || reply.responseCode == 503) {
      return UPLOAD_STATE_SERVER_UNAVAILABLE;
    }
    if (reply.responseCode == 403) return UPLOAD_STATE_FORBIDDEN;
    if (reply.reasonText == "upload_too_large") return UPLOAD_STATE_TOO_LARGE;
    return UPLOAD_STATE_FAILED;
  }
  if (expectedState != nullptr && reply.state != expectedState) {
    QEL_TRACE(QEL_TRACE_ERROR, "Expected State %s but got %s", expectedState, reply.state.c_str());
    return UPLOAD_STATE_RETRY;
  }
  // Exactly one transfer is required; zero or several is a hard failure, because the byte counts
  // and data address could not be read.
  if (reply.transferCount != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Field Transfer Size %d", static_cast<int>(reply.transferCount));
    return UPLOAD_STATE_FAILED;
  }
  if (expectedStatus != nullptr && reply.status != expectedStatus) {
    QEL_TRACE(QEL_TRACE_ERROR, "Expected Status %s but got %s", expectedStatus, reply.status.c_str());
    return UPLOAD_STATE_RETRY;
  }
  // Both counts take the reply's value, so last_bytes_transferred equals bytes_transferred after
  // every parsed reply.
  _bytesTransferred = reply.bytesTransferred;
  _lastBytesTransferred = reply.bytesTransferred;
  _bytesTotal = reply.bytesTotal;
  // Only a finished session carries the cover address and file reference; they are kept for the
  // caller to read back.
  if (reply.state == "FINALIZED" && reply.status == "COMPLETED") {
    _albumArtUrl = reply.albumArtUrl;
    _serverFileReference = reply.serverFileReference;
    QEL_TRACE(QEL_TRACE_INFO, "File %s successfully uploaded as %s with Album Art URL %s (Bytes Transferred %" PRId64 ")",
              _name.c_str(), _serverFileReference.c_str(), _albumArtUrl.c_str(), _bytesTransferred);
    return UPLOAD_STATE_DONE;
  }
  // Otherwise the data address is replaced by the reply's on each parsed reply, even when the
  // reply gives none.
  _uploadUrl = reply.putUrl;
  QEL_TRACE(QEL_TRACE_DEBUG, "Status %s, Bytes Transferred %" PRId64 ", Bytes Total %" PRId64, reply.status.c_str(),
            _bytesTransferred, _bytesTotal);
  return UPLOAD_STATE_READY_TO_SEND;
}
