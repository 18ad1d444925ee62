#ifndef BRELLOW_CORE_DOWNLOAD_EXPORTTRACKCLIENT_H
#define BRELLOW_CORE_DOWNLOAD_EXPORTTRACKCLIENT_H

#include <cstdint>
#include <memory>
#include <string>

class CurlHttpClientImpl;
class Processor;
class StoredFileDigests;

// Downloads one track: asks the service where the track can be fetched,
// then has DownloadFileClient fetch it into its folder.
class ExportTrackClient {
 public:
  // `digests` (DownloadFileClient's) outlives the client.
  ExportTrackClient(Processor* owner, StoredFileDigests& digests, const std::string& songId,
                    const std::string& fileName, const std::string& fullPath, bool isRetry);
  virtual ~ExportTrackClient();
  ExportTrackClient(const ExportTrackClient&) = delete;
  ExportTrackClient& operator=(const ExportTrackClient&) = delete;

  // A FileTransferStatus: XFILE_DOWNLOADED when the file is in place.
  // `retry` tells whether a failure may pass when tried later. The time-out
  // and the listed size (0 when unknown) go to DownloadFileClient.
  int Execute(int64_t timeoutSeconds, int targetKbps, int64_t listedSize, bool& retry);
  // The hash the downloaded track is recorded under (DownloadDigest), and
  // the second one of a store file, empty for any other.
  void GetHash(std::string& hash) const { hash = _hash; }
  const std::string& GetAudioHash() const { return _audioHash; }
  // Bytes per second of the last successful download.
  double GetSpeed() const { return _speed; }

 private:
  Processor* _owner;
  StoredFileDigests& _digests;
  std::string _songId;
  std::string _fileName;
  std::string _fullPath;
  bool _isRetry;
  std::string _hash;
  std::string _audioHash;
  double _speed;
  std::unique_ptr<CurlHttpClientImpl> _client;
};

#endif
