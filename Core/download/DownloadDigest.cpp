/*
 * Takes a streamed MD5 of a download, leaving out a leading ID3v2 tag and a final 128-byte block
 * that starts "TAG". Add buffers bytes until the 10-byte header is complete, and readTagHeader
 * then sets how many bytes to skip. hashBody drops the skipped bytes, and hashAudio holds back the
 * last 128. Finish flushes the held bytes, encodes the digest and lets
 * MediaFileParser::ReadIdentity read the written file.
 */
#include "Core/download/DownloadDigest.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "app/media/MediaFileParser.h"

#include <openssl/evp.h>

#include <cstring>

DownloadDigest::DownloadDigest()
    : _context(EVP_MD_CTX_new()), _started(false), _headRead(false), _bytesToSkip(0) {}

DownloadDigest::~DownloadDigest() { EVP_MD_CTX_free(_context); }

bool DownloadDigest::Start() {
  _head.clear();
  _headRead = false;
  _bytesToSkip = 0;
  _tail.clear();
  _started = _context != nullptr && EVP_DigestInit_ex(_context, EVP_md5(), nullptr) == 1;
  if (!_started) QEL_TRACE(QEL_TRACE_ERROR, "Could not start an MD5 digest");
  return _started;
}

void DownloadDigest::hashBody(const unsigned char* data, size_t length) {
  // The skip may span chunks. With 2058 to skip, a 1000-byte chunk leaves 1058; a following
  // 1500-byte chunk then has only its last 442 bytes hashed.
  if (static_cast<uint64_t>(_bytesToSkip) >= length) {
    _bytesToSkip -= static_cast<int64_t>(length);
    return;
  }
  size_t skip = static_cast<size_t>(_bytesToSkip);
  _bytesToSkip = 0;
  hashAudio(data + skip, length - skip);
}

void DownloadDigest::hashAudio(const unsigned char* data, size_t length) {
  if (!_started) return;
  // _tail holds the last unhashed bytes, at most 128 of them. A chunk of at least 128 bytes
  // flushes the old tail and all of itself but its own last 128.
  if (length >= kTrailingTagSize) {
    EVP_DigestUpdate(_context, _tail.data(), _tail.size());
    EVP_DigestUpdate(_context, data, length - kTrailingTagSize);
    _tail.assign(reinterpret_cast<const char*>(data) + length - kTrailingTagSize, kTrailingTagSize);
    return;
  }
  const size_t kept = _tail.size() + length;
  // Example: 128 bytes held plus 50 new gives 178, so the oldest 50 are hashed and dropped.
  if (kept > kTrailingTagSize) {
    const size_t due = kept - kTrailingTagSize;
    EVP_DigestUpdate(_context, _tail.data(), due);
    _tail.erase(0, due);
  }
  _tail.append(reinterpret_cast<const char*>(data), length);
}

// Only a body that starts with a tag has bytes to pass over: the digest
// must not lose the start of an untagged file.
void DownloadDigest::readTagHeader() {
  const unsigned char* header = reinterpret_cast<const unsigned char*>(_head.data());
  if (memcmp(header, "ID3", 3) != 0) return;
  int64_t size = 0;
  // Each of bytes 6 to 9 adds seven bits. For example, 00 00 02 01 gives 257, so 267 bytes are
  // skipped with the header. Flag 0x10 marks a footer, which adds 10 more.
  for (size_t i = 6; i < kTagHeaderSize; ++i) size = (size << 7) | (header[i] & 0x7f);
  _bytesToSkip = size + static_cast<int64_t>(kTagHeaderSize);
  if ((header[5] & 0x10) != 0) _bytesToSkip += static_cast<int64_t>(kTagHeaderSize);
}

void DownloadDigest::Add(const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (_headRead) {
    hashBody(bytes, length);
    return;
  }
  _head.append(reinterpret_cast<const char*>(bytes), length);
  if (_head.size() < kTagHeaderSize) return;
  _headRead = true;
  readTagHeader();
  // The whole buffer, which may be longer than the header, is hashed from its first byte, so the
  // skip counts from the start of the body.
  hashBody(reinterpret_cast<const unsigned char*>(_head.data()), _head.size());
  _head.clear();
}

bool DownloadDigest::Finish(const QelFilePath& written, std::string& hash, std::string& audioHash) {
  hash.clear();
  audioHash.clear();
  // A body too short to hold a tag header has no tag: all of it counts.
  if (!_headRead && _started) EVP_DigestUpdate(_context, _head.data(), _head.size());
  _head.clear();
  const bool trailingTag = _tail.size() == kTrailingTagSize && _tail.compare(0, 3, "TAG") == 0;
  if (!trailingTag && _started) EVP_DigestUpdate(_context, _tail.data(), _tail.size());
  _tail.clear();
  if (!_started) return false;
  _started = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_context, digest, &length) != 1) return false;
  Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), length, hash, false);
  // The padding of 16 bytes is always "==".
  if (hash.size() >= 2) hash.resize(hash.size() - 2);
  // Read again as a scan reads it, from the page cache.
  MediaFileParser::ReadIdentity(written, hash, audioHash);
  return true;
}
