#ifndef BRELLOW_SHARED_QELCRYPTO_BLOCKCIPHER_H
#define BRELLOW_SHARED_QELCRYPTO_BLOCKCIPHER_H

#include <cstddef>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace QelCrypto {

// One key schedule of AES (16- or 32-byte key) or single DES (8-byte key,
// parity not checked) that encrypts or decrypts whole blocks independently;
// the callers chain the blocks themselves.
class BlockCipher {
 public:
  enum Algorithm { ALGORITHM_AES, ALGORITHM_DES };

  BlockCipher() = default;
  ~BlockCipher();
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  // False (with a log line) when the key size does not fit the algorithm or
  // the library cannot provide it.
  bool Init(Algorithm algorithm, const unsigned char* key, size_t keySize, bool encrypt);
  bool IsReady() const { return _context != nullptr; }
  // `size` must be a multiple of the block size; `in` and `out` may be the same.
  bool Process(const unsigned char* in, unsigned char* out, size_t size);

 private:
  EVP_CIPHER_CTX* _context = nullptr;
};

}  // namespace QelCrypto

#endif
