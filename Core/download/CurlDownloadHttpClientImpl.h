#ifndef BRELLOW_CORE_DOWNLOAD_CURLDOWNLOADHTTPCLIENTIMPL_H
#define BRELLOW_CORE_DOWNLOAD_CURLDOWNLOADHTTPCLIENTIMPL_H

#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/download/DownloadDigest.h"
#include "Core/download/FileContentDigest.h"
#include "Shared/QelEncoding/QelFilePath.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The transport of a track download: the body goes straight into a file
// while the digest the track is recorded under (DownloadDigest, the identity
// a later scan gives the file) and a digest of all of its bytes are taken,
// so that the file can be told from the files already in its folder without
// reading it again. Progress goes to the user interface by downloading
// thread.
class CurlDownloadHttpClientImpl : public CurlHttpClientImpl {
 public:
  CurlDownloadHttpClientImpl(Processor* owner, const QelFilePath& path, int bandwidthPriority);
  ~CurlDownloadHttpClientImpl() override;

  // Prepares a download request and opens the destination file, replacing
  // its contents.
  void init(const char* url, const char* method) override;

  // Closes the file and gives the hash the track is recorded under
  // (DownloadDigest). False, with `hash` empty, when the file was never
  // opened or a write or its close failed: what is on disk is then not
  // what the service sent.
  bool GetHash(std::string& hash);
  // After GetHash: the second hash a store file is recorded under
  // (DownloadDigest), empty for any other file.
  const std::string& GetAudioHash() const { return _audioHash; }
  // After GetHash: the FileContentDigest of the body; false, with `digest`
  // empty, when it could not be made.
  bool GetContentDigest(std::string& digest) { return _contentDigest.Finish(digest); }
  // Whether init could open the destination file.
  bool FileOpened() const { return _fileOpened; }
  // Ends the transfer once the body runs past `bytes` (0 for no limit), so
  // that an endless body cannot fill the disk; set after init.
  void set_body_limit(int64_t bytes) { _bodyLimit = bytes; }
  bool BodyTooLong() const { return _bodyTooLong; }
  // The body bytes received by the last transfer.
  int64_t BodyLength() const { return _bodyLength; }

 protected:
  size_t append_response(const void* data, size_t length) override;
  int on_progress(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow) override;

 private:
  bool closeFile();

  QelFilePath _path;
  FILE* _file;
  DownloadDigest _digest;
  std::string _audioHash;
  FileContentDigest _contentDigest;
  bool _writeFailed;
  bool _fileOpened;
  int64_t _bodyLimit;
  int64_t _bodyLength;
  bool _bodyTooLong;
  time_t _lastProgressSecond;
};

#endif
