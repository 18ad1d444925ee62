/*
 * Reads the file as it is, seeking to the absolute position before each read, so the offset at
 * construction plays no part.
 */
#include "Shared/QelCrypto/ClearInputStream.h"

#include "Shared/QelBase/QelTrace.h"

namespace QelCrypto {

ClearInputStream::ClearInputStream(FILE* f, const std::string& keyString, CipherType type, CipherMode mode)
    : InputStream(f, keyString, type, mode) {
  QEL_ASSERT(f && (type == CIPHERTYPE_CLEAR));
}

long ClearInputStream::Read(void* buffer, size_t size) {
  if (!buffer || size == 0 || !_file) return -1;
  if (fseek(_file, _position, SEEK_SET) != 0) return -1;
  size_t got = fread(buffer, 1, size, _file);
  // Zero bytes read at the end of the file or on an error give -1.
  if (got == 0 && (feof(_file) || ferror(_file))) return -1;
  return static_cast<long>(got);
}

}  // namespace QelCrypto
