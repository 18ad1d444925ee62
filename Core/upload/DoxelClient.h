#ifndef BRELLOW_CORE_UPLOAD_DOXELCLIENT_H
#define BRELLOW_CORE_UPLOAD_DOXELCLIENT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class HttpClient;
class HttpClientInputStream;
class Processor;

// The outcome of each request of an upload attempt.
enum UploadState {
  // The service holds the complete file (or took the request without
  // needing the data).
  UPLOAD_STATE_DONE = 0,
  UPLOAD_STATE_FAILED = 1,
  // May pass later: transport failure, authentication, a session in an
  // unexpected state, a reply that cannot be read.
  UPLOAD_STATE_RETRY = 2,
  // The session is open and the address for the data is known.
  UPLOAD_STATE_READY_TO_SEND = 3,
  UPLOAD_STATE_TOO_LARGE = 4,
  UPLOAD_STATE_SERVER_UNAVAILABLE = 5,
  // The service wants the track's metadata again first.
  UPLOAD_STATE_RESEND_METADATA = 6,
  UPLOAD_STATE_FORBIDDEN = 7
};

// One upload attempt of one file through the service's resumable protocol:
// a JSON request opens a session (its control address in "Location", the
// data address in the reply), a status query on the control address tells
// how many bytes the service holds, and one PUT sends the data, ranged when
// it resumes. The caller decides which requests to make; the client keeps
// no state beyond the attempt except "CommunicationProblems".
class DoxelClient {
 public:
  DoxelClient(Processor* owner, const char* filename, const char* name, int length, const char* contentType,
              long timeoutSeconds, const char* sessionUrl, const char* uploadUrl, const char* startUrl);
  // Reports the track as neither done nor successful unless the caller
  // reported the attempt's outcome.
  virtual ~DoxelClient();
  DoxelClient(const DoxelClient&) = delete;
  DoxelClient& operator=(const DoxelClient&) = delete;

  // `albumArt` (may be null) goes Base64-encoded unless `artIsText`;
  // `fields` are sent as inlined fields, in key order.
  UploadState startUploadSession(const uint8_t* albumArt, size_t albumArtLength, bool artIsText,
                                 const std::map<std::string, std::string>& fields);
  UploadState querySessionStatus();
  // Sends the data from the stream's current position, which must be the
  // bytes the service holds. Takes and deletes the stream, whatever happens.
  UploadState doUpload(HttpClientInputStream* stream);

  double getUploadSpeed();
  void setResultReported(bool reported) { _resultReported = reported; }

  const std::string& session_control_url() const { return _sessionControlUrl; }
  const std::string& upload_url() const { return _uploadUrl; }
  const std::string& album_art_url() const { return _albumArtUrl; }
  const std::string& server_file_reference() const { return _serverFileReference; }
  int64_t bytes_transferred() const { return _bytesTransferred; }
  int64_t bytes_total() const { return _bytesTotal; }
  int64_t last_bytes_transferred() const { return _lastBytesTransferred; }

  // The session request document, compact with sorted members.
  std::string SessionRequest(const uint8_t* albumArt, size_t albumArtLength, bool artIsText,
                             const std::map<std::string, std::string>& fields) const;

 private:
  UploadState parseResponse(const char* expectedState, const char* expectedStatus);
  UploadState parseResponseBody(const std::string& body, const char* expectedState, const char* expectedStatus);

  std::unique_ptr<HttpClient> _httpClient;
  std::string _filename;
  std::string _name;
  int64_t _length;
  std::string _contentType;
  int64_t _timeoutSeconds;
  std::string _startUrl;
  std::string _sessionControlUrl;
  std::string _uploadUrl;
  std::string _albumArtUrl;
  std::string _serverFileReference;
  int _titleCounter;
  int64_t _bytesTransferred = 0;
  int64_t _bytesTotal = 0;
  int64_t _lastBytesTransferred = 0;
  bool _resultReported = false;
};

#endif
