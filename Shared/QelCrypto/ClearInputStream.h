#ifndef BRELLOW_SHARED_QELCRYPTO_CLEARINPUTSTREAM_H
#define BRELLOW_SHARED_QELCRYPTO_CLEARINPUTSTREAM_H

#include "Shared/QelCrypto/InputStream.h"

namespace QelCrypto {

// The file unchanged; positions count from the file's beginning, whatever its
// offset was when the stream was made.
class ClearInputStream : public InputStream {
 public:
  ClearInputStream(FILE* f, const std::string& keyString, CipherType type, CipherMode mode);

  long Read(void* buffer, size_t size) override;
};

}  // namespace QelCrypto

#endif
