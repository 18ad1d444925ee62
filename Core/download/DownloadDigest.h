#ifndef BRELLOW_CORE_DOWNLOAD_DOWNLOADDIGEST_H
#define BRELLOW_CORE_DOWNLOAD_DOWNLOADDIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>

// OpenSSL's digest state (EVP_MD_CTX), declared here so that the engine's
// users need none of OpenSSL's headers.
struct evp_md_ctx_st;

// The MD5 digest of a downloaded track's audio: of the body behind its
// ID3v2 tag (header, tag and footer), or of all of it when it starts with
// no tag, and before its ID3v1 tag (the last 128 bytes behind the ID3v2 tag,
// when they start "TAG"), as the scan takes the audio of a file: a track
// downloaded with both tags is then known to the scan as downloaded. The
// body may come in pieces of any size.
class DownloadDigest {
 public:
  DownloadDigest();
  ~DownloadDigest();
  DownloadDigest(const DownloadDigest&) = delete;
  DownloadDigest& operator=(const DownloadDigest&) = delete;

  // Starts over; false when the digest cannot be made.
  bool Start();
  void Add(const void* data, size_t length);
  // The digest as 22 characters of Base64 (the padding dropped); false,
  // with `hash` empty, when it could not be made. Start begins the next.
  bool Finish(std::string& hash);

 private:
  // The bytes of a tag header: "ID3", version, flags, synchsafe size.
  static const size_t kTagHeaderSize = 10;
  // The bytes of an ID3v1 tag, which begins "TAG".
  static const size_t kTrailingTagSize = 128;

  void hashBody(const unsigned char* data, size_t length);
  // Hashes the audio but for its last bytes, which may be an ID3v1 tag.
  void hashAudio(const unsigned char* data, size_t length);
  // Decides, from the first bytes of the body, how many belong to a tag.
  void readTagHeader();

  evp_md_ctx_st* _context;
  bool _started;
  // The start of the body until a whole tag header is there: a server may
  // send it over several writes.
  std::string _head;
  bool _headRead;
  int64_t _bytesToSkip;
  // The last bytes of the audio so far, not yet hashed: only the end of the
  // body tells whether they are a tag.
  std::string _tail;
};

#endif
