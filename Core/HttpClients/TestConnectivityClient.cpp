/*
 * Runs the connectivity probe. One client per object is built without an owner or a bandwidth
 * share, and it is allowed plain HTTP. Each Execute calls init again with the configured probe
 * address, sets a fixed time-out and makes one attempt.
 */
#include "Core/HttpClients/TestConnectivityClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"

TestConnectivityClient::TestConnectivityClient() {
  QEL_TRACE(QEL_TRACE_DEBUG, "%s", "TestConnectivityClient::TestConnectivityClient()");
  _client.reset(CurlHttpClientImpl::Create(nullptr, BandwidthManager::kUnmanaged));
  _client->allowPlainHttp();
}

TestConnectivityClient::~TestConnectivityClient() {
  QEL_TRACE(QEL_TRACE_DEBUG, "%s", "TestConnectivityClient::~TestConnectivityClient()");
}

bool TestConnectivityClient::Execute() {
  std::string probeUrl = ServiceAddresses::Get("ConnectivityTestUrl");
  _client->init(probeUrl.c_str(), "GET");
  // Called after init, because init sets its own limit and this call replaces it.
  _client->set_timeout(kTimeoutSeconds);
  if (_client->perform(false) != HTTPCLIENT_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed connectivity test");
    return false;
  }
  long status = _client->get_response_code();
  // A 302 counts as reachable too, since it is not followed to a 200 here.
  if (status == 200 || status == 302) return true;
  // Cast to int to match %d.
  QEL_TRACE(QEL_TRACE_ERROR, "Failed connectivity test - Response Code (%d)", static_cast<int>(status));
  return false;
}
