#ifndef BRELLOW_CORE_HTTPCLIENTS_REQUESTEMAILCLIENT_H
#define BRELLOW_CORE_HTTPCLIENTS_REQUESTEMAILCLIENT_H

#include "Core/HttpClients/HttpClient.h"

#include <memory>

class Processor;

// Asks the identity provider for the signed-in account's e-mail address,
// with the access token just obtained, and stores it as the preference
// "Username".
class RequestEmailClient {
 public:
  explicit RequestEmailClient(Processor* owner);
  virtual ~RequestEmailClient();
  RequestEmailClient(const RequestEmailClient&) = delete;
  RequestEmailClient& operator=(const RequestEmailClient&) = delete;

  // HTTPCLIENT_OK once the address is stored; the transfer's own result
  // when it failed; HTTPCLIENT_FAILURE for another status or a reply
  // without the address's record.
  HttpClientReturnCode RequestEmail();

 private:
  std::unique_ptr<HttpClient> _client;
};

#endif
