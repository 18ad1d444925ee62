#ifndef BRELLOW_SHARED_QELCRYPTO_INPUTSTREAM_H
#define BRELLOW_SHARED_QELCRYPTO_INPUTSTREAM_H

#include "Shared/QelCrypto/QelCrypto.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace QelCrypto {

// Reads a file either as it is or decrypting it. Reading does not move the
// position: callers read, then Skip by what they consumed or SetPosition.
class InputStream {
 public:
  // The bytes delivered, or -1 at the end or on error.
  virtual long Read(void* buffer, size_t size) = 0;
  // Moves the position by `count` and returns the new position.
  long Skip(long count);
  void SetPosition(long position);
  virtual ~InputStream();

  // A ClearInputStream for CIPHERTYPE_CLEAR, an AesEcbInputStream for
  // CIPHERTYPE_AES with CIPHERMODE_ECB (key of 32 hexadecimal digits), null
  // otherwise. The file stays the caller's.
  static InputStream* CreateStream(FILE* file, const std::string& hexKey, CipherType type, CipherMode mode);

 protected:
  InputStream(FILE* file, const std::string& hexKey, CipherType type, CipherMode mode);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  FILE* _file;
  std::vector<unsigned char> _keyBytes;
  CipherType _type;
  CipherMode _mode;
  long _startOffset;
  long _position = 0;
};

}  // namespace QelCrypto

#endif
