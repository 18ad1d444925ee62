#ifndef BRELLOW_SHARED_QELCRYPTO_AESECBINPUTSTREAM_H
#define BRELLOW_SHARED_QELCRYPTO_AESECBINPUTSTREAM_H

#include "Shared/QelCrypto/BlockCipher.h"
#include "Shared/QelCrypto/InputStream.h"

namespace QelCrypto {

// A file of AES-128 blocks, each encrypted on its own (ECB), starting at the
// file's offset when the stream was made; positions count plain bytes.
class AesEcbInputStream : public InputStream {
 public:
  AesEcbInputStream(FILE* f, const std::string& keyString, CipherType type, CipherMode mode);

  long Read(void* buffer, size_t size) override;

 private:
  BlockCipher _aesKey;
};

}  // namespace QelCrypto

#endif
