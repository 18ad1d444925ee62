#ifndef BRELLOW_CORE_HTTPCLIENTS_WYREFORMHTTPCLIENT_H
#define BRELLOW_CORE_HTTPCLIENTS_WYREFORMHTTPCLIENT_H

#include "Core/HttpClients/CommonHttpClientImpl.h"

#include <memory>
#include <string>

class Processor;

// Posts serialised service messages to one address, one after the other,
// and gives access to each reply.
class WyreformHttpClient {
 public:
  // `url` is used as given (callers append their query). `owner` ends the
  // back-off waits of retried posts; BandwidthManager::kUnmanaged as
  // priority takes no bandwidth share.
  WyreformHttpClient(Processor* owner, const char* url, int bandwidthPriority);
  virtual ~WyreformHttpClient();
  WyreformHttpClient(const WyreformHttpClient&) = delete;
  WyreformHttpClient& operator=(const WyreformHttpClient&) = delete;

  // Posts `length` bytes of a serialised message (the caller's buffer, used
  // until the call returns) with the upload cap of the configuration.
  HttpClientReturnCode send_wyreform(const char* data, int length, bool retry);
  // A retried post gives up after this many attempts; 0, the default, sets
  // no limit.
  void set_attempt_limit(int attempts) { _client->setAttemptLimit(attempts); }

  std::string& get_response_body() { return _client->get_response_body(); }
  long get_response_code() { return _client->get_response_code(); }

 private:
  std::unique_ptr<CommonHttpClientImpl> _client;
  std::string _url;
};

#endif
