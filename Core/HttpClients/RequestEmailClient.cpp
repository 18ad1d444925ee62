/*
 * Fetches the account's e-mail address with one GET and stores it as the username. The transfer
 * result, the status and the reply's "data" object are checked in turn. Each failure is logged and
 * returned before the configuration is touched.
 */
#include "Core/HttpClients/RequestEmailClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/JsonReply.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/config/ConfigManager.h"

RequestEmailClient::RequestEmailClient(Processor* owner)
    : _client(CurlHttpClientImpl::Create(owner, BandwidthManager::kUnmanaged)) {}

RequestEmailClient::~RequestEmailClient() {}

HttpClientReturnCode RequestEmailClient::RequestEmail() {
  std::string url = ServiceAddresses::Get("RequestEmailURL");
  _client->init(url.c_str(), "GET");
  _client->set_content_type("application/x-www-form-urlencoded");
  // With false, a single attempt is made with no back-off, so retrying is left to the caller.
  HttpClientReturnCode result = _client->perform(false);
  if (result != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request Email");
    return result;
  }
  long status = _client->get_response_code();
  // Every status other than 200 counts as a failure, including other 2xx codes.
  if (status != 200) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request Result - Status Code - %ld", status);
    return HTTPCLIENT_FAILURE;
  }

  Json::Value reply;
  std::string errors;
  if (!JsonReply::Parse(_client->get_response_body(), reply, errors)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JSON parse failed %s", errors.c_str());
    return HTTPCLIENT_FAILURE;
  }
  Json::Value data;
  if (!JsonReply::Object(reply, "data", data)) {
    // Only the member names are logged, because the reply may carry tokens.
    QEL_TRACE(QEL_TRACE_ERROR, "JSON response has no data %s", JsonReply::Outline(reply).c_str());
    return HTTPCLIENT_FAILURE;
  }
  // A record without the address (or with one that is no text) stores the
  // empty name.
  std::string email;
  JsonReply::String(data, "email", email);
  TheConfig->SetUsername(QelUtf8String(email.c_str()));
  return HTTPCLIENT_OK;
}
