#include "Shared/QelCrypto/AesEcbInputStream.h"

#include "Shared/QelBase/QelTrace.h"

#include <cstring>
#include <memory>

namespace {

constexpr long kBlock = 16;

}  // namespace

namespace QelCrypto {

AesEcbInputStream::AesEcbInputStream(FILE* f, const std::string& keyString, CipherType type, CipherMode mode)
    : InputStream(f, keyString, type, mode) {
  QEL_ASSERT(f && (keyString.size() == 32) && (type == CIPHERTYPE_AES) && (mode == CIPHERMODE_ECB));
  // A shorter key leaves the stream without a schedule: every read fails.
  if (_keyBytes.size() >= 16) _aesKey.Init(BlockCipher::ALGORITHM_AES, _keyBytes.data(), 16, false);
}

long AesEcbInputStream::Read(void* buffer, size_t size) {
  if (!buffer || size == 0 || !_file || !_aesKey.IsReady() || _position < 0) return -1;
  long firstBlock = _position / kBlock;
  long offsetInBlock = _position % kBlock;
  if (fseek(_file, _startOffset + kBlock * firstBlock, SEEK_SET) != 0) return -1;
  // Every block that the plain range [position, position + size) touches.
  size_t blocks = (static_cast<size_t>(offsetInBlock) + size + kBlock - 1) / kBlock;
  size_t wanted = blocks * kBlock;
  std::unique_ptr<unsigned char[]> cipherText(new unsigned char[wanted]);
  size_t got = fread(cipherText.get(), 1, wanted, _file);
  if (got < static_cast<size_t>(kBlock)) return -1;
  // A partial last block cannot be decrypted and is dropped.
  size_t whole = (got / kBlock) * kBlock;
  if (!_aesKey.Process(cipherText.get(), cipherText.get(), whole)) return -1;
  size_t available = whole - static_cast<size_t>(offsetInBlock);
  size_t count = size < available ? size : available;
  std::memcpy(buffer, cipherText.get() + offsetInBlock, count);
  return static_cast<long>(count);
}

}  // namespace QelCrypto
