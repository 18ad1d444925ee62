/*
 * Computes MD5 digests and renders them as unpadded Base64. A range of a file is hashed by reading
 * it block by block through a MediaFileReader, and each block can also be handed to an optional
 * callback. A ParseStop request stops the hash between blocks. The path form only opens the file
 * and hands over to the reader form.
 */
#include "app/media/ContentHash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "app/media/ParseStop.h"
#include "app/media/MediaFileReader.h"

namespace {

// Lets the unique_ptr free the digest context on every return path, including the early failures
// inside the read loop.
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

}  // namespace

// Reads exactly 16 bytes from `digest`, so callers must pass an MD5-sized result.
std::string DigestBase64(const unsigned char digest[16]) {
  std::string text;
  Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), 16, text, false);
  // 16 bytes always encode to 22 characters and "==".
  text.resize(22);
  return text;
}

// EVP_MAX_MD_SIZE is large enough for MD5's 16-byte result, and only those 16 bytes are encoded.
std::string Md5Base64(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(data, size, digest, &digestLength, EVP_md5(), nullptr);
  return DigestBase64(digest);
}

bool ComputeContentHash(const QelFilePath& path, uint64_t start, uint64_t length, std::string& md5Hash) {
  MediaFileReader file;
  if (!file.Open(path)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file %s for its content hash (error %d)", path.GetBytes(), errno);
    return false;
  }
  return ComputeContentHash(file, start, length, md5Hash);
}

bool ComputeContentHash(MediaFileReader& file, uint64_t start, uint64_t length, std::string& md5Hash,
                        const std::function<void(const uint8_t* data, size_t size)>& blocks) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to start an MD5 digest");
    return false;
  }
  // Blocks of the reader's window go straight from the file to the digest.
  const size_t blockSize = static_cast<size_t>(std::min<uint64_t>(length, MediaFileReader::kWindowBytes));
  // The buffer is the smaller of the range and the reader's window, but never empty. With length 0
  // the loop never runs, and the result is the MD5 of no bytes.
  std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize == 0 ? 1 : blockSize]);
  uint64_t done = 0;
  while (done < length) {
    // The stop request is checked before each block, so a stop waits for at most one block read.
    if (ParseStop::Requested()) {
      QEL_TRACE(QEL_TRACE_INFO, "Content hash of %s stopped: the thread is shutting down", file.Path().GetBytes());
      return false;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, blockSize));
    size_t got = 0;
    if (!file.Read(start + done, block.get(), want, got)) {
      QEL_TRACE(QEL_TRACE_ERROR, "Read error in %s while hashing its content", file.Path().GetBytes());
      return false;
    }
    if (got > 0) {
      EVP_DigestUpdate(context.get(), block.get(), got);
      if (blocks) blocks(block.get(), got);
    }
    done += got;
    // A short read also covers got == 0, which would otherwise loop forever. For example, a
    // 100-byte range with 60 bytes left in the file reads 60, stops, and hashes those 60.
    if (got < want) break;  // the file is shorter than the range: hash what it has
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digestLength);
  // `md5Hash` is written only here, so every failure above leaves it unchanged.
  md5Hash = DigestBase64(digest);
  return true;
}
