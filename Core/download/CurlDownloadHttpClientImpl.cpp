/*
 * Streams a download body into a file, feeding each chunk to two digests and holding the body to
 * an optional byte limit. init opens the file and restarts the digests. The transfer then drives
 * append_response and on_progress. GetHash closes the file before the digests are read.
 */
#include "Core/download/CurlDownloadHttpClientImpl.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/records/PeerSignals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

CurlDownloadHttpClientImpl::CurlDownloadHttpClientImpl(Processor* owner, const QelFilePath& path,
                                                       int bandwidthPriority)
    : CurlHttpClientImpl(owner, bandwidthPriority),
      _path(path),
      _file(nullptr),
      _writeFailed(false),
      _fileOpened(false),
      _bodyLimit(0),
      _bodyLength(0),
      _bodyTooLong(false),
      _lastProgressSecond(0) {}

CurlDownloadHttpClientImpl::~CurlDownloadHttpClientImpl() { closeFile(); }

void CurlDownloadHttpClientImpl::init(const char* url, const char* method) {
  CurlHttpClientImpl::init(url, method);
  add_download_options();
  // A reused client must not keep the previous handle open. The counters are reset here, so a body
  // limit set before init is lost.
  closeFile();
  _writeFailed = false;
  _bodyLimit = 0;
  _bodyLength = 0;
  _bodyTooLong = false;
  _file = OpenTrackedFile(_path, PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
  _fileOpened = _file != nullptr;
  if (_file == nullptr) QEL_TRACE(QEL_TRACE_ERROR, "fopen failed for %s errno %d", _path.GetBytes(), errno);
  _digest.Start();
  _contentDigest.Start();
}

size_t CurlDownloadHttpClientImpl::append_response(const void* data, size_t length) {
  if (_file == nullptr) return 0;
  // Returning less than length makes libcurl end the transfer. Example: with a limit of 1000 and
  // 400 bytes received, a 700-byte chunk exceeds the 600 left and is refused.
  if (_bodyLimit > 0 && static_cast<uint64_t>(length) > static_cast<uint64_t>(_bodyLimit - _bodyLength)) {
    _bodyTooLong = true;
    return 0;
  }
  _bodyLength += static_cast<int64_t>(length);
  _digest.Add(data, length);
  _contentDigest.Add(data, length);
  // The digests have already taken these bytes; _writeFailed keeps GetHash from trusting them.
  if (fwrite(data, 1, length, _file) != length) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not write to %s errno %d", _path.GetBytes(), errno);
    _writeFailed = true;
    return 0;
  }
  return length;
}

int CurlDownloadHttpClientImpl::on_progress(int64_t downloadTotal, int64_t downloadNow, int64_t, int64_t) {
  time_t now = time(nullptr);
  // Progress is emitted at most once per wall-clock second; returning 0 lets the transfer go on.
  if (now == _lastProgressSecond) return 0;
  _lastProgressSecond = now;
  StatusSignals::DownloadTrackSizes sizes;
  sizes.bytesDownloaded = static_cast<uint64_t>(downloadNow);
  sizes.bytesTotal = static_cast<uint64_t>(downloadTotal);
  PeerSignals::downloadProgress.Emit(static_cast<unsigned long>(pthread_self()), sizes);
  return 0;
}

bool CurlDownloadHttpClientImpl::closeFile() {
  if (_file == nullptr) return false;
  int result = CloseTrackedFile(_file, true);
  // Cleared even when the close fails, so the destructor never closes the handle twice.
  _file = nullptr;
  if (result != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not close %s errno %d", _path.GetBytes(), errno);
    return false;
  }
  return true;
}

bool CurlDownloadHttpClientImpl::GetHash(std::string& hash) {
  // Read before closeFile clears _file.
  bool written = _file != nullptr && !_writeFailed;
  if (!closeFile()) written = false;
  // Only a file that reached the disk whole is read for its identity.
  if (written && _digest.Finish(_path, hash, _audioHash)) return true;
  hash.clear();
  _audioHash.clear();
  return false;
}
