/*
 * Computes SHA-256 over an optional seed followed by one byte range of a file, through OpenSSL's
 * EVP digest calls. The file is opened with the tracked-file calls and closed on every path, and
 * the context is freed by its deleter.
 */
#include "Core/upload/HashFileRange.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelPort/QelPortCpp.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Example: a range of 70000 bytes is read as 32768, 32768 and 4464.
const size_t kBlockSize = 32768;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Feeds the range to the digest; false on a short or failed read.
bool FeedRange(FILE* file, uint64_t length, EVP_MD_CTX* context) {
  std::vector<unsigned char> block(kBlockSize);
  uint64_t left = length;
  while (left > 0) {
    size_t wanted = left < kBlockSize ? static_cast<size_t>(left) : kBlockSize;
    size_t read = fread(block.data(), 1, wanted, file);
    if (read > 0 && EVP_DigestUpdate(context, block.data(), read) != 1) return false;
    left -= read;
    // A short read means end of file or an error, so the loop stops. Asking for 100 bytes where 60
    // remain leaves `left` at 40 and returns false.
    if (read < wanted) break;
  }
  return left == 0 && !ferror(file);
}

}  // namespace

bool HashFileRange(const QelFilePath& path, uint64_t offset, uint64_t length, const unsigned char* seed,
                   size_t seedLength, unsigned char digest[32]) {
  FILE* file = OpenTrackedFile(path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (file == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot open %s for its content hash", path.GetBytes());
    return false;
  }
  bool hashed = false;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // POSIX allows seeking past the end of a file, so such an offset shows up later as a short read.
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot seek to %llu in %s for its content hash",
              static_cast<unsigned long long>(offset), path.GetBytes());
  } else if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
             (seedLength == 0 || EVP_DigestUpdate(context.get(), seed, seedLength) == 1)) {
    unsigned int digestLength = 0;
    if (!FeedRange(file, length, context.get())) {
      QEL_TRACE(QEL_TRACE_ERROR, "Cannot read %llu bytes at %llu of %s for its content hash",
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset), path.GetBytes());
    } else {
      // `digest` is written only on this path; the failures above leave it untouched.
      hashed = EVP_DigestFinal_ex(context.get(), digest, &digestLength) == 1 && digestLength == 32;
    }
  }
  CloseTrackedFile(file, false);
  return hashed;
}
