/*
 * Holds what every stream shares: the caller's file, the key decoded from hexadecimal, the cipher
 * choice and the file offset at construction. CreateStream picks the subclass, which implements
 * Read against these fields.
 */
#include "Shared/QelCrypto/InputStream.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelCrypto/AesEcbInputStream.h"
#include "Shared/QelCrypto/ClearInputStream.h"

namespace {

// A character outside the hexadecimal digits counts as 0.
unsigned char Nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

}  // namespace

namespace QelCrypto {

InputStream::InputStream(FILE* file, const std::string& hexKey, CipherType type, CipherMode mode)
    : _file(file), _type(type), _mode(mode), _startOffset(file ? ftell(file) : -1) {
  size_t keyStringSize = hexKey.size();
  QEL_ASSERT((keyStringSize & 1) == 0);
  // Each byte takes two digits; with an odd length the last digit is ignored, so 33 digits give 16
  // bytes.
  for (size_t i = 0; i + 1 < keyStringSize; i += 2)
    _keyBytes.push_back(static_cast<unsigned char>((Nibble(hexKey[i]) << 4) | Nibble(hexKey[i + 1])));
}

InputStream::~InputStream() = default;

long InputStream::Skip(long count) {
  _position += count;
  return _position;
}

void InputStream::SetPosition(long position) { _position = position; }

// The stream is allocated with new and is the caller's to delete.
InputStream* InputStream::CreateStream(FILE* file, const std::string& hexKey, CipherType type, CipherMode mode) {
  CryptoLibInit();
  if (type == CIPHERTYPE_CLEAR) return new ClearInputStream(file, hexKey, type, mode);
  if (type == CIPHERTYPE_AES && mode == CIPHERMODE_ECB) return new AesEcbInputStream(file, hexKey, type, mode);
  QEL_TRACE(QEL_TRACE_ERROR, "Unsupported cipherstream type %d, mode %d", static_cast<int>(type),
            static_cast<int>(mode));
  return nullptr;
}

}  // namespace QelCrypto
