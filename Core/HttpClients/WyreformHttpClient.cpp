#include "Core/HttpClients/WyreformHttpClient.h"

#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

WyreformHttpClient::WyreformHttpClient(Processor* owner, const char* url, int bandwidthPriority)
    : _client(CurlHttpClientImpl::Create(owner, bandwidthPriority)), _url(url != nullptr ? url : "") {}

WyreformHttpClient::~WyreformHttpClient() {}

HttpClientReturnCode WyreformHttpClient::send_wyreform(const char* data, int length, bool retry) {
  _client->init(_url.c_str(), "POST");
  _client->set_content_type("application/x-korvane-wyreform");
  if (!_client->add_body(data, length)) return HTTPCLIENT_FAILURE;
  // An empty value keeps the transport from asking the server to confirm
  // the body first ("100-continue").
  _client->add_header("Expect", "");
  // In bytes per second; under 8 kbps this is 0, which means no cap. A
  // client with a bandwidth priority gets its share instead once it runs.
  uint64_t kbps = TheConfig->GetEffectiveUploadBandwidthKbps();
  _client->set_max_upload_speed(static_cast<int64_t>(kbps / 8 * 1024));
  HttpClientReturnCode result = _client->perform(retry);
  if (result != HTTPCLIENT_OK) QEL_TRACE(QEL_TRACE_ERROR, "Failed with code %d", result);
  return result;
}
