#ifndef BRELLOW_CORE_HTTPCLIENTS_CURLHTTPCLIENTIMPL_H
#define BRELLOW_CORE_HTTPCLIENTS_CURLHTTPCLIENTIMPL_H

#include "Core/HttpClients/CommonHttpClientImpl.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

class HttpClientInputStream;
class Processor;

// The transport of every request: one libcurl easy handle for the object's
// life, with OpenSSL beneath. It trusts only the certificates of "roots.pem"
// in the configuration folder, speaks HTTPS only (HTTP/1.1, TLS 1.2 at
// least), takes its proxy from the installed ProxyResolver, and its
// callbacks stop a running transfer when its direction is paused by the
// user or the service, when the owner shuts down, or when the network came
// back after the request was prepared.
class CurlHttpClientImpl : public CommonHttpClientImpl {
 public:
  // The largest reply body held in memory, in bytes. The service's largest
  // replies (a page of the track listing, the jobs of a large library) stay
  // far below it; a longer one ends the transfer and the request fails
  // without a retry. A download writes its body to a file and has its own
  // limit.
  static const size_t kMaxReplyBytes = 32 * 1024 * 1024;

  // `owner` may be null; BandwidthManager::kUnmanaged as priority takes no
  // bandwidth share.
  static CurlHttpClientImpl* Create(Processor* owner, int bandwidthPriority);
  ~CurlHttpClientImpl() override;

  void init(const char* url, const char* method) override;
  void reset() override;
  bool add_body(const char* data, long length) override;
  bool add_body_input_stream(HttpClientInputStream* stream, int64_t size) override;
  void add_header(const char* name, const char* value) override;
  void set_max_upload_speed(int64_t bytesPerSecond) override;
  void set_max_download_speed(int64_t bytesPerSecond) override;
  void set_timeout(int64_t seconds) override;
  long get_response_code() override;
  HttpHeaderMap& get_response_headers() override { return _responseHeaders; }
  double get_upload_speed() override;
  double get_download_speed() override;

  // Lets this client's requests, and their redirects, use plain HTTP: for
  // the network probe only, which carries no credentials.
  void allowPlainHttp() { _plainHttpAllowed = true; }

  // Makes the request count as a download: the user's and the service's
  // download pauses stop it, and progress is reported.
  void add_download_options();

 protected:
  CurlHttpClientImpl(Processor* owner, int bandwidthPriority);

  HttpClientReturnCode performPrivate() override;
  // Takes a piece of the response body: the bytes taken.
  virtual size_t append_response(const void* data, size_t length);
  // Called about once a second while the transfer runs; 0 lets it go on.
  virtual int on_progress(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow);

 private:
  static size_t CurlClientWriteCallback(char* data, size_t size, size_t count, void* client);
  static size_t CurlClientHeaderCallback(char* line, size_t size, size_t count, void* client);
  static size_t CurlClientReadCallback(char* buffer, size_t size, size_t count, void* client);
  static int CurlClientProgressCallback(void* client, curl_off_t downloadTotal, curl_off_t downloadNow,
                                        curl_off_t uploadTotal, curl_off_t uploadNow);
  static int CurlClientDebugCallback(CURL* handle, curl_infotype kind, char* text, size_t size, void* client);
  static CURLcode CurlClientSslContextCallback(CURL* handle, void* sslContext, void* client);
  // The transfer must stop: the client is gone, its direction is paused by
  // the user or the service, its owner shuts down, or the network came back
  // after the request was prepared.
  static bool MustStop(CurlHttpClientImpl* client);

  void add_common_options(const char* url);
  bool add_proxy_options(const char* url);
  void add_ssl_options();
  // Runs the progress callback during this client's transfers.
  void add_progress_options();
  // The stall limit, and the total limit of a request without a body.
  void add_time_limits();
  bool shouldAbort();
  bool isServerPaused();

  CURL* _curlHandle;
  HttpHeaderMap _responseHeaders;
  HttpHeaderMap _requestHeaders;
  char _errorBuffer[CURL_ERROR_SIZE];
  time_t _startTime;
  bool _upload;
  bool _download;
  // Progress is reported for requests with a body and for downloads.
  bool _reportProgress;
  bool _plainHttpAllowed;
  // The reply ran past kMaxReplyBytes.
  bool _replyTooLarge;
  time_t _lastProgressSecond;
  HttpClientInputStream* _inputStream;
};

#endif
