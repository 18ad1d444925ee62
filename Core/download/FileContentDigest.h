#ifndef BRELLOW_CORE_DOWNLOAD_FILECONTENTDIGEST_H
#define BRELLOW_CORE_DOWNLOAD_FILECONTENTDIGEST_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>
#include <string>

// OpenSSL's digest state (EVP_MD_CTX), declared here so that the engine's
// users need none of OpenSSL's headers.
struct evp_md_ctx_st;

// The SHA-256 digest of all of a file's bytes, tag included, taken as they
// pass on their way to disk or by reading the file. Two files of one size
// whose digests differ hold different bytes: only files of equal digests
// need their bytes compared.
class FileContentDigest {
 public:
  FileContentDigest();
  ~FileContentDigest();
  FileContentDigest(const FileContentDigest&) = delete;
  FileContentDigest& operator=(const FileContentDigest&) = delete;

  // Starts over; false when the digest cannot be made.
  bool Start();
  void Add(const void* data, size_t length);
  // The digest's 32 bytes; false, with `digest` empty, when it could not be
  // made. Start begins the next.
  bool Finish(std::string& digest);

  // The digest of the regular file at `path`, read to its end; false, with
  // `digest` empty, when the file could not be read.
  static bool OfFile(const QelFilePath& path, std::string& digest);

 private:
  evp_md_ctx_st* _context;
  bool _started;
};

#endif
