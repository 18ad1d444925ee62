#ifndef BRELLOW_CORE_HTTPCLIENTS_HTTPCLIENT_H
#define BRELLOW_CORE_HTTPCLIENTS_HTTPCLIENT_H

#include "Core/HttpClients/HttpHeaderMap.h"

#include <cstdint>
#include <string>

class HttpClientInputStream;

// The outcome of a request.
enum HttpClientReturnCode {
  HTTPCLIENT_OK = 0,
  // A transport failure or a status that may pass later: try again.
  HTTPCLIENT_RETRY = 1,
  // Repeating the same request is pointless.
  HTTPCLIENT_FAILURE = 2,
  // The server's certificate failed verification, or the TLS set-up failed.
  HTTPCLIENT_CERTIFICATE_FAILURE = 3
};

// The request object every service client uses. One object makes one
// request at a time, on one thread. Calling order: init; headers; at most
// one body; speed caps and time-out; perform; then the response queries.
// init clears the request headers.
class HttpClient {
 public:
  virtual ~HttpClient() {}

  // Prepares a request to `url`. The method text is kept with the request
  // but does not pick the method on the wire: a body buffer makes a POST, a
  // body stream a PUT, neither a GET, and a client object that once carried
  // a body keeps that method.
  virtual void init(const char* url, const char* method) = 0;
  // Empties the request and response headers and the response body, and
  // takes the request's start time.
  virtual void reset() = 0;
  virtual void clear_response() = 0;
  // Runs the request; with `retry`, failures that may pass are repeated
  // after a back-off until they pass, the owner shuts down or the client's
  // attempt limit, where it has one, is reached.
  virtual HttpClientReturnCode perform(bool retry) = 0;

  // The caller's buffer, not copied: it must outlive perform.
  virtual bool add_body(const char* data, long length) = 0;
  // The body is read from `stream` (not owned) while the request runs;
  // `size` bytes are announced, -1 for a body of unknown length.
  virtual bool add_body_input_stream(HttpClientInputStream* stream, int64_t size) = 0;
  // One value per name (names compare without regard to case); adding a
  // name again replaces its value.
  virtual void add_header(const char* name, const char* value) = 0;
  virtual void set_device_id(const char* id) = 0;
  virtual void set_content_type(const char* type) = 0;
  // Caps in bytes per second, 0 for none.
  virtual void set_max_upload_speed(int64_t bytesPerSecond) = 0;
  virtual void set_max_download_speed(int64_t bytesPerSecond) = 0;
  // The longest time the whole transfer may take, 0 for no limit. init and
  // the body calls set a limit fitting the request; this one, called after
  // them, replaces it. Every transfer also ends once it stalls.
  virtual void set_timeout(int64_t seconds) = 0;

  // The status of the last response received, 0 when none was.
  virtual long get_response_code() = 0;
  virtual std::string& get_response_body() = 0;
  // The headers of every response of the last attempt of the last request
  // (of a redirect chain too, later values replacing earlier ones).
  virtual HttpHeaderMap& get_response_headers() = 0;
  // The average speeds of the last transfer, in bytes per second.
  virtual double get_upload_speed() = 0;
  virtual double get_download_speed() = 0;
};

#endif
