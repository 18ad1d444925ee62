#include "app/media/ContentHash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "app/media/ParseStop.h"
#include "app/media/TrackedFile.h"

namespace {

constexpr size_t kBlockSize = 32768;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

}  // namespace

std::string DigestBase64(const unsigned char digest[16]) {
  std::string text;
  Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), 16, text, false);
  // 16 bytes always encode to 22 characters and "==".
  text.resize(22);
  return text;
}

std::string Md5Base64(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(data, size, digest, &digestLength, EVP_md5(), nullptr);
  return DigestBase64(digest);
}

bool ComputeContentHash(const QelFilePath& path, uint64_t start, uint64_t length, std::string& md5Hash) {
  TrackedFile file = OpenTrackedForReading(path);
  if (!file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file %s for its content hash (error %d)", path.GetBytes(), errno);
    return false;
  }
  if (start > static_cast<uint64_t>(INT64_MAX) || fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to seek to %llu in %s", static_cast<unsigned long long>(start),
              path.GetBytes());
    return false;
  }
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to start an MD5 digest");
    return false;
  }
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
  uint64_t left = length;
  while (left > 0) {
    if (ParseStop::Requested()) {
      QEL_TRACE(QEL_TRACE_INFO, "Content hash of %s stopped: the thread is shutting down", path.GetBytes());
      return false;
    }
    const size_t want = left < kBlockSize ? static_cast<size_t>(left) : kBlockSize;
    const size_t got = fread(block.get(), 1, want, file.get());
    if (got > 0) EVP_DigestUpdate(context.get(), block.get(), got);
    left -= got;
    if (got < want) {
      if (ferror(file.get())) {
        QEL_TRACE(QEL_TRACE_ERROR, "Read error in %s while hashing its content", path.GetBytes());
        return false;
      }
      break;  // the file is shorter than the range: hash what it has
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digestLength);
  md5Hash = DigestBase64(digest);
  return true;
}
