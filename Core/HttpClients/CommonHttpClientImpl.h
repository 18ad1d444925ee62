#ifndef BRELLOW_CORE_HTTPCLIENTS_COMMONHTTPCLIENTIMPL_H
#define BRELLOW_CORE_HTTPCLIENTS_COMMONHTTPCLIENTIMPL_H

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/HttpClient.h"

#include <string>

class Processor;

// What every transport shares: the request's address, the response body,
// the owner whose shutdown interrupts waits and transfers, the bandwidth
// registration, and perform: the bearer token, one transfer per attempt, the
// reading of the HTTP status, the "CommunicationProblems" flag and the
// jittered exponential back-off between attempts.
class CommonHttpClientImpl : public HttpClient {
 public:
  // `owner` may be null for a client that never retries;
  // BandwidthManager::kUnmanaged as priority keeps it out of the sharing.
  CommonHttpClientImpl(Processor* owner, int bandwidthPriority);
  ~CommonHttpClientImpl() override;

  void init(const char* url, const char* method) override;
  void clear_response() override;
  HttpClientReturnCode perform(bool retry) override;
  void set_device_id(const char* id) override;
  void set_content_type(const char* type) override;
  std::string& get_response_body() override { return _responseBody; }

  // Whether a 403 also tells the account session that the credentials were
  // refused; set at construction.
  void setSignalForbiddenAsAuthFailure(bool value) { _signalForbiddenAsAuthFailure = value; }
  // How many attempts perform(true) makes at most: the last failure that
  // may pass is then given back, as perform(false) gives back the first.
  // 0, the default, sets no limit.
  void setAttemptLimit(int attempts) { _attemptLimit = attempts; }

  // The delay before the next attempt after a server error: `delay` plus or
  // minus up to half of it.
  static int64_t Jittered(int64_t delay);

 protected:
  // One transfer of the prepared request.
  virtual HttpClientReturnCode performPrivate() = 0;

  const std::string& url() const { return _url; }
  Processor* owner() const { return _owner; }
  BandwidthManager::Registration& registration() { return _registration; }
  std::string _responseBody;

 private:
  // The bearer header with the access token stored now, for addresses that
  // may carry it.
  void addAuthorization();

  std::string _url;
  std::string _method;
  Processor* _owner;
  BandwidthManager::Registration _registration;
  bool _signalForbiddenAsAuthFailure;
  int _attemptLimit;
};

#endif
