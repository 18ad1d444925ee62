/*
 * Asks the service's export endpoint for the track's download address, then passes that address,
 * with any cookie the reply set, to DownloadFileClient, which fetches the file. The request is a
 * GET whose query carries the escaped song id and, for a track that waited for another try, a
 * retry flag. Each failure maps to its own FileTransferStatus. At this stage only a 403 is marked
 * as worth retrying; failures after that keep DownloadFileClient's verdict. The hashes are copied
 * whatever the outcome, the speed only on success.
 */
#include "Core/download/ExportTrackClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/download/DownloadFileClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/XFileTypes.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <exception>

namespace {

// The song id is the service's, and goes into the query as data.
std::string Escaped(const std::string& text) {
  // The result is copied before curl_free releases libcurl's buffer; a null result yields an empty
  // id.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return std::string();
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

// JsonCpp throws on nesting beyond its limit: the reply is outside input.
bool ParseJson(const std::string& text, Json::Value& value, std::string& errors) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    // Parse errors come back through the return value and `errors`; a thrown exception becomes the
    // same false result.
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    return false;
  }
}

}  // namespace

ExportTrackClient::ExportTrackClient(Processor* owner, StoredFileDigests& digests, const std::string& songId,
                                     const std::string& fileName, const std::string& fullPath, bool isRetry)
    : _owner(owner),
      _digests(digests),
      _songId(songId),
      _fileName(fileName),
      _fullPath(fullPath),
      _isRetry(isRetry),
      _speed(0),
      _client(CurlHttpClientImpl::Create(owner, BandwidthManager::kUnmanaged)) {
  QEL_TRACE(QEL_TRACE_DEBUG, "songId=%s fileName=%s fullPath=%s isRetry=%d", _songId.c_str(), _fileName.c_str(),
            _fullPath.c_str(), _isRetry ? 1 : 0);
}

ExportTrackClient::~ExportTrackClient() { QEL_TRACE(QEL_TRACE_DEBUG, "Destroying"); }

int ExportTrackClient::Execute(int64_t timeoutSeconds, int targetKbps, int64_t listedSize, bool& retry) {
  // Cleared first, so every early return below reports a final failure unless it sets retry
  // itself.
  retry = false;
  std::string url = ServiceAddresses::Get("MusicDownloadExportUrl") + "?songid=" + Escaped(_songId) +
                    "&version=2" + (_isRetry ? "&retry" : "");
  _client->init(url.c_str(), "GET");
  _client->set_device_id(TheConfig->GetDeviceId().c_str());
  HttpClientReturnCode result = _client->perform(true);
  long status = _client->get_response_code();

  // 403 is checked before the transport result, so it counts as a temporary error whatever perform
  // returned.
  if (status == 403) {
    retry = true;
    return XFILE_DOWNLOAD_TEMPORARY_ERROR;
  }
  if (result != HTTPCLIENT_OK) {
    // A cancel or a shutdown that ends the request is a stop on purpose,
    // which the processor treats as such: no failed operation.
    if (_owner != nullptr && _owner->MustShutdown())
      QEL_TRACE(QEL_TRACE_INFO, "Stopped while asking for the download location");
    else
      QEL_TRACE(QEL_TRACE_ERROR, "Failed operation");
    return XFILE_DOWNLOAD_NO_RESPONSE;
  }
  if (status != 200) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to execute Response Code - %d", static_cast<int>(status));
    return XFILE_DOWNLOAD_BAD_RESPONSE;
  }

  const std::string& body = _client->get_response_body();
  QEL_TRACE(QEL_TRACE_DEBUG, "JSON response %s", body.c_str());
  std::string cookie;
  HttpHeaderMap& headers = _client->get_response_headers();
  HttpHeaderMap::const_iterator setCookie = headers.find("Set-Cookie");
  // Only the cookie's name=value pair is kept, cut at the first ';': "a=b; Path=/" becomes "a=b".
  // Without a semicolon, find returns npos and the whole value is kept.
  if (setCookie != headers.end()) cookie = setCookie->second.substr(0, setCookie->second.find(';'));

  Json::Value reply;
  std::string errors;
  if (!ParseJson(body, reply, errors)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON parse failed %s", errors.c_str());
    return XFILE_DOWNLOAD_PARSE_ERROR;
  }
  // The object check short-circuits first, since JsonCpp's operator[] on a non-null non-object
  // value throws or asserts.
  if (!reply.isObject() || !reply["url"].isString()) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON response has no URL %s", "");
    return XFILE_DOWNLOAD_NO_URL;
  }

  DownloadFileClient download(_owner, _digests, reply["url"].asString(), cookie, _fileName, _fullPath);
  // retry is passed straight through, so DownloadFileClient decides whether a fetch failure may
  // pass.
  int outcome = download.Execute(timeoutSeconds, targetKbps, listedSize, retry);
  _hash = download.GetHash();
  _audioHash = download.GetAudioHash();
  // After a failure, _speed keeps its value from construction, zero.
  if (outcome == XFILE_DOWNLOADED) _speed = download.GetSpeed();
  QEL_TRACE(QEL_TRACE_DEBUG, "downloadFile result=%d, hash=%s, speed=%lfB/s", outcome, _hash.c_str(), _speed);
  return outcome;
}
