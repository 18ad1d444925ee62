/*
 * Downloads a response body into a file while computing an MD5 of the body that leaves out a
 * leading ID3 tag. init opens the file and starts the digest for each request. append_response,
 * the write callback, writes every block and feeds the digest, holding back the first bytes until
 * a tag header can be read. GetHash closes the file and turns the digest into unpadded Base64, and
 * progress reports go out at most once a second.
 */
#include "Core/HttpClients/CurlDownloadHttpClientImpl.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/records/PeerSignals.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>

CurlDownloadHttpClientImpl::CurlDownloadHttpClientImpl(Processor* owner, const QelFilePath& path,
                                                       int bandwidthPriority)
    : CurlHttpClientImpl(owner, bandwidthPriority),
      _path(path),
      _file(nullptr),
      _digest(EVP_MD_CTX_new()),
      _firstBlockSeen(false),
      _bytesToSkip(0),
      _writeFailed(false),
      _fileOpened(false),
      _lastProgressSecond(0) {}

CurlDownloadHttpClientImpl::~CurlDownloadHttpClientImpl() {
  closeFile();
  EVP_MD_CTX_free(_digest);
}

void CurlDownloadHttpClientImpl::init(const char* url, const char* method) {
  CurlHttpClientImpl::init(url, method);
  add_download_options();
  closeFile();
  _head.clear();
  _firstBlockSeen = false;
  _bytesToSkip = 0;
  _writeFailed = false;
  // The file is opened for writing again on each init; if the open fails, every write callback
  // returns 0.
  _file = OpenTrackedFile(_path, PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
  _fileOpened = _file != nullptr;
  if (_file == nullptr) QEL_TRACE(QEL_TRACE_ERROR, "fopen failed for %s errno %d", _path.GetBytes(), errno);
  // Without a digest, GetHash later reports failure, although the file is still written.
  if (_digest == nullptr || EVP_DigestInit_ex(_digest, EVP_md5(), nullptr) != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not start the MD5 digest of %s", _path.GetBytes());
    EVP_MD_CTX_free(_digest);
    _digest = nullptr;
  }
}

void CurlDownloadHttpClientImpl::hash(const unsigned char* data, size_t length) {
  if (_digest != nullptr && length > 0) EVP_DigestUpdate(_digest, data, length);
}

void CurlDownloadHttpClientImpl::hashBody(const unsigned char* data, size_t length) {
  // Example: with 300 bytes left to skip, a 200-byte block is skipped whole and 100 bytes remain
  // to skip.
  if (static_cast<uint64_t>(_bytesToSkip) >= length) {
    _bytesToSkip -= static_cast<int64_t>(length);
    return;
  }
  size_t skip = static_cast<size_t>(_bytesToSkip);
  _bytesToSkip = 0;
  hash(data + skip, length - skip);
}

// Only a body that starts with a tag has bytes to pass over: the digest
// must not lose the start of an untagged file.
void CurlDownloadHttpClientImpl::readTagHeader() {
  const unsigned char* header = reinterpret_cast<const unsigned char*>(_head.data());
  if (memcmp(header, "ID3", 3) != 0) return;
  int64_t size = 0;
  // Bytes 6 to 9 hold the tag size at seven bits each, so 00 00 02 01 gives (2 << 7) | 1 = 257.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (header[i] & 0x7f);
  _bytesToSkip = size + static_cast<int64_t>(kTagHeaderSize);
  // Flag bit 0x10 marks a footer that takes one more header's size.
  if ((header[5] & 0x10) != 0) _bytesToSkip += static_cast<int64_t>(kTagHeaderSize);
}

size_t CurlDownloadHttpClientImpl::append_response(const void* data, size_t length) {
  if (_file == nullptr) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (_firstBlockSeen) {
    hashBody(bytes, length);
  } else {
    _head.append(reinterpret_cast<const char*>(bytes), length);
    // Blocks are gathered until the head holds a full header, and only then are they read and
    // hashed.
    if (_head.size() >= kTagHeaderSize) {
      _firstBlockSeen = true;
      readTagHeader();
      hashBody(reinterpret_cast<const unsigned char*>(_head.data()), _head.size());
      _head.clear();
    }
  }
  // Every block goes to the file whole, tag included; only the digest skips the tag.
  if (fwrite(data, 1, length, _file) != length) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not write to %s errno %d", _path.GetBytes(), errno);
    _writeFailed = true;
    // Returning less than the length makes libcurl abort the transfer.
    return 0;
  }
  return length;
}

int CurlDownloadHttpClientImpl::on_progress(int64_t downloadTotal, int64_t downloadNow, int64_t, int64_t) {
  time_t now = time(nullptr);
  // Reports at most once per wall-clock second, and returning 0 lets the transfer go on.
  if (now == _lastProgressSecond) return 0;
  _lastProgressSecond = now;
  StatusSignals::DownloadTrackSizes sizes;
  sizes.bytesDownloaded = static_cast<uint64_t>(downloadNow);
  sizes.bytesTotal = static_cast<uint64_t>(downloadTotal);
  // The thread identifier tells listeners which download thread the sizes belong to.
  PeerSignals::downloadProgress.Emit(static_cast<unsigned long>(pthread_self()), sizes);
  return 0;
}

bool CurlDownloadHttpClientImpl::closeFile() {
  if (_file == nullptr) return false;
  int result = CloseTrackedFile(_file, true);
  _file = nullptr;
  if (result != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not close %s errno %d", _path.GetBytes(), errno);
    return false;
  }
  return true;
}

bool CurlDownloadHttpClientImpl::GetHash(std::string& hashText) {
  hashText.clear();
  // The body counts as written only if the file was still open, no write failed and the close
  // below succeeds.
  bool written = _file != nullptr && !_writeFailed;
  if (!closeFile()) written = false;
  // A body too short to hold a tag header has no tag: all of it counts.
  if (!_firstBlockSeen) {
    hash(reinterpret_cast<const unsigned char*>(_head.data()), _head.size());
    _head.clear();
  }
  // The digest is freed below, so a second call returns false.
  if (_digest == nullptr) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  bool finished = EVP_DigestFinal_ex(_digest, digest, &digestLength) == 1;
  EVP_MD_CTX_free(_digest);
  _digest = nullptr;
  if (!finished || !written) return false;
  // A 16-byte MD5 encodes to 24 characters, and to 22 once the padding is removed.
  Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), digestLength, hashText, false);
  // The padding of 16 bytes is always "==".
  if (hashText.size() >= 2) hashText.resize(hashText.size() - 2);
  return true;
}
