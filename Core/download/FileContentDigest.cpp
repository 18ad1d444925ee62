/*
 * Computes a SHA-256 digest with OpenSSL's EVP interface, either fed piece by piece through Start,
 * Add and Finish, or taken of a whole file by OfFile. _started guards that sequence: Add does
 * nothing and Finish fails unless Start succeeded, and any failed step clears it, so Finish
 * reports the failure instead of returning a partial digest.
 */
#include "Core/download/FileContentDigest.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>

FileContentDigest::FileContentDigest() : _context(EVP_MD_CTX_new()), _started(false) {}

FileContentDigest::~FileContentDigest() { EVP_MD_CTX_free(_context); }

bool FileContentDigest::Start() {
  // A null context, left by a failed EVP_MD_CTX_new in the constructor, counts as a failed start;
  // Start may be called again on the same context to begin a new digest.
  _started = _context != nullptr && EVP_DigestInit_ex(_context, EVP_sha256(), nullptr) == 1;
  if (!_started) QEL_TRACE(QEL_TRACE_ERROR, "Could not start a SHA-256 digest");
  return _started;
}

void FileContentDigest::Add(const void* data, size_t length) {
  // Once a step has failed, later additions are skipped without a trace, so only the first failure
  // is logged.
  if (!_started || EVP_DigestUpdate(_context, data, length) == 1) return;
  QEL_TRACE(QEL_TRACE_ERROR, "Could not add to a SHA-256 digest");
  _started = false;
}

bool FileContentDigest::Finish(std::string& digest) {
  digest.clear();
  if (!_started) return false;
  // Cleared before finishing, so a second Finish without a new Start returns false.
  _started = false;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_context, bytes, &length) != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not finish a SHA-256 digest");
    return false;
  }
  digest.assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

bool FileContentDigest::OfFile(const QelFilePath& path, std::string& digest) {
  digest.clear();
  FileContentDigest content;
  if (!content.Start()) return false;
  FILE* file = OpenTrackedFile(path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (file == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not open %s to digest it errno: %d", path.GetBytes(), errno);
    return false;
  }
  char block[65536];
  size_t length;
  // A short read means end of file or an error. A file whose size is a multiple of 65536 ends with
  // one more read of 0 bytes, which adds nothing.
  do {
    length = fread(block, 1, sizeof block, file);
    content.Add(block, length);
  } while (length == sizeof block);
  // ferror separates a read error from end of file; on error the partial digest is never finished.
  const bool read = ferror(file) == 0;
  if (!read) QEL_TRACE(QEL_TRACE_ERROR, "Could not read %s to digest it errno: %d", path.GetBytes(), errno);
  CloseTrackedFile(file, true);
  return read && content.Finish(digest);
}
