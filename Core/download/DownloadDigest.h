#ifndef BRELLOW_CORE_DOWNLOAD_DOWNLOADDIGEST_H
#define BRELLOW_CORE_DOWNLOAD_DOWNLOADDIGEST_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>
#include <cstdint>
#include <string>

// OpenSSL's digest state (EVP_MD_CTX), declared here so that the engine's
// users need none of OpenSSL's headers.
struct evp_md_ctx_st;

// The hash a downloaded track is recorded under, so that a later scan knows the
// stored file as downloaded and never sends it back as a new song: the identity
// the scan's own parse gives the written file (the hash of its audio wherever
// that lies between its tags, or the store identifier of its tags), read from
// the file once it is complete. A store file is recorded under the hash of its
// audio as well, the identity its copy has for the scan once a tagger has
// rewritten the tag without the frame that holds the identifier. A body the
// scan refuses, which no scan takes for a song, has the MD5 digest taken as it
// came in: of the body behind its ID3v2 tag (header, tag and footer), or of all
// of it when it starts with no tag, and before its ID3v1 tag (the last 128
// bytes behind the ID3v2 tag, when they start "TAG"). The body may come in
// pieces of any size.
class DownloadDigest {
 public:
  DownloadDigest();
  ~DownloadDigest();
  DownloadDigest(const DownloadDigest&) = delete;
  DownloadDigest& operator=(const DownloadDigest&) = delete;

  // Starts over; false when the digest cannot be made.
  bool Start();
  void Add(const void* data, size_t length);
  // The hash of the body, now complete in the file at `written`, as 22
  // characters of Base64 (the padding dropped), or the store identifier;
  // false, with `hash` empty, when the digest could not be made. For a store
  // file `audioHash` is the hash a scan gives its audio once a tagger has
  // dropped the identifier, empty for any other body. Start begins the next.
  bool Finish(const QelFilePath& written, std::string& hash, std::string& audioHash);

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
