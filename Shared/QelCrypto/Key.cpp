/*
 * Holds raw key bytes and an optional IV, decoded from hexadecimal or drawn at random, and runs
 * padded CBC built by hand over BlockCipher's block-by-block ECB. Each Pad* call checks its
 * arguments, picks the chaining value and hands over to PadEncrypt or PadDecrypt. These set up a
 * fresh BlockCipher for that call, then pad and chain, or chain and strip the padding. The result
 * is a new[] buffer released to the caller. On failure the unique_ptr frees the scratch buffer;
 * encryption leaves the outputs untouched, and decryption leaves a null buffer.
 */
#include "Shared/QelCrypto/Key.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelCrypto/BlockCipher.h"
#include "Shared/QelCrypto/QelCrypto.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kAesBlock = 16;
constexpr size_t kDesBlock = 8;
// The number of random bytes drawn on each call to SetKeyWithUpTo64RandomBytes.
constexpr size_t kMaxRandomKey = 64;

// CBC over whole blocks with `chain` as the chaining value, left holding the
// last cipher block as the cipher itself would leave it.
bool CbcEncrypt(QelCrypto::BlockCipher& cipher, unsigned char* data, size_t size, unsigned char* chain,
                size_t block) {
  // Each plain block is XORed with the chain and encrypted in place. The chain then takes the
  // cipher block, so when it points at the key's IV, the next call continues from this one's last
  // block.
  for (size_t offset = 0; offset < size; offset += block) {
    for (size_t i = 0; i < block; ++i) data[offset + i] ^= chain[i];
    if (!cipher.Process(data + offset, data + offset, block)) return false;
    std::memcpy(chain, data + offset, block);
  }
  return true;
}

bool CbcDecrypt(QelCrypto::BlockCipher& cipher, const unsigned char* in, unsigned char* out, size_t size,
                unsigned char* chain, size_t block) {
  // The chain is copied from `in` after `out` is written, so `in` and `out` must be separate
  // buffers; PadDecrypt gives each its own.
  for (size_t offset = 0; offset < size; offset += block) {
    if (!cipher.Process(in + offset, out + offset, block)) return false;
    for (size_t i = 0; i < block; ++i) out[offset + i] ^= chain[i];
    std::memcpy(chain, in + offset, block);
  }
  return true;
}

// A copy of `in` followed by 1..block bytes that each hold the padding count.
std::unique_ptr<unsigned char[]> Pad(const unsigned char* in, unsigned int inSize, size_t block,
                                     unsigned int* outSize) {
  // A whole block is always added when the input is already aligned: with a 16-byte block, 20
  // bytes become 32 (twelve bytes of 12), and 32 bytes become 48 (sixteen of 16).
  size_t size = (inSize / block) * block + block;
  std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
  std::memcpy(out.get(), in, inSize);
  std::memset(out.get() + inSize, static_cast<int>(size - inSize), size - inSize);
  *outSize = static_cast<unsigned int>(size);
  return out;
}

// Strips the padding named by the last byte (1..block); false when that byte
// is out of range.
bool Unpad(std::unique_ptr<unsigned char[]>& plain, unsigned int inSize, size_t block,
           unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
  // Only the last byte is examined. PadDecrypt has already required a nonzero multiple of the
  // block, so inSize - 1 is in range. For example, 32 bytes ending in 4 give 28 bytes of output,
  // and plain[28] is set to 0.
  unsigned int n = plain[inSize - 1];
  if (n < 1 || n > block) {
    QEL_TRACE(QEL_TRACE_ERROR, "Decryption error, unrecognized padding");
    *outByteArray = nullptr;
    return false;
  }
  *outArrayOctetSize = inSize - n;
  // The output reads as a text when the plain text was one.
  plain[inSize - n] = 0;
  *outByteArray = plain.release();
  return true;
}

// Pads `in` to whole blocks and encrypts it in CBC mode starting from `chain`.
bool PadEncrypt(QelCrypto::BlockCipher::Algorithm algorithm, const unsigned char* key, size_t keySize,
                size_t block, unsigned char* chain, const unsigned char* in, unsigned int inSize,
                unsigned char** out, unsigned int* outSize) {
  // The key schedule is rebuilt on every call; nothing is kept in the Key between calls.
  QelCrypto::BlockCipher cipher;
  if (!cipher.Init(algorithm, key, keySize, true)) return false;
  unsigned int size = 0;
  std::unique_ptr<unsigned char[]> padded = Pad(in, inSize, block, &size);
  if (!CbcEncrypt(cipher, padded.get(), size, chain, block)) return false;
  *outSize = size;
  *out = padded.release();
  return true;
}

// Decrypts whole CBC blocks starting from `chain` and strips the padding.
bool PadDecrypt(QelCrypto::BlockCipher::Algorithm algorithm, const unsigned char* key, size_t keySize,
                size_t block, unsigned char* chain, const unsigned char* in, unsigned int inSize,
                unsigned char** out, unsigned int* outSize) {
  // Checked before anything is allocated; a partial block cannot be decrypted by CbcDecrypt.
  if (inSize % block != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Decryption error, inArrayOctetSize has an invalid size = %d",
              static_cast<int>(inSize));
    return false;
  }
  *outSize = static_cast<unsigned int>(-1);
  *out = nullptr;
  QelCrypto::BlockCipher cipher;
  if (!cipher.Init(algorithm, key, keySize, false)) return false;
  std::unique_ptr<unsigned char[]> plain(new unsigned char[inSize]);
  if (!CbcDecrypt(cipher, in, plain.get(), inSize, chain, block)) return false;
  return Unpad(plain, inSize, block, out, outSize);
}

}  // namespace

namespace QelCrypto {

// A size of 0 leaves the key with no buffer at all.
Key::Key(size_t sizeInBytes) {
  CryptoLibInit();
  if (sizeInBytes == 0) return;
  _bytes = new unsigned char[sizeInBytes]();
  _sizeInBytes = sizeInBytes;
}

Key::Key(const char* hexKey) {
  CryptoLibInit();
  InitFromHex(hexKey, nullptr);
}

Key::Key(const char* hexKey, const char* hexIv) {
  CryptoLibInit();
  InitFromHex(hexKey, hexIv);
}

// Ownership follows the sizes: a zero size means the pointer was never allocated.
Key::~Key() {
  if (_sizeInBytes != 0) delete[] _bytes;
  if (_ivSizeInBytes != 0) delete[] _iv;
}

// The scratch buffer gets one byte per character of text. A result below 1 leaves the key empty,
// and the IV is then not tried.
void Key::InitFromHex(const char* hexKey, const char* hexIv) {
  if (!hexKey || !*hexKey) return;
  size_t length = std::strlen(hexKey);
  std::vector<unsigned char> scratch(length);
  int decoded = HexToBytes(hexKey, scratch.data(), static_cast<int>(length));
  if (decoded < 1) return;
  _bytes = new unsigned char[decoded];
  std::memcpy(_bytes, scratch.data(), static_cast<size_t>(decoded));
  _sizeInBytes = static_cast<size_t>(decoded);

  if (!hexIv || !*hexIv) return;
  length = std::strlen(hexIv);
  scratch.assign(length, 0);
  decoded = HexToBytes(hexIv, scratch.data(), static_cast<int>(length));
  if (decoded < 1) return;
  _iv = new unsigned char[decoded];
  std::memcpy(_iv, scratch.data(), static_cast<size_t>(decoded));
  _ivSizeInBytes = static_cast<size_t>(decoded);
}

void Key::SetKeyWithUpTo64RandomBytes() {
  // A key longer than 64 bytes is dropped, so the length below falls back to 64.
  if (_sizeInBytes > kMaxRandomKey) {
    delete[] _bytes;
    _bytes = nullptr;
    _sizeInBytes = 0;
  }
  unsigned char drawn[kMaxRandomKey];
  int rc = RAND_bytes(drawn, sizeof drawn);
  QEL_ASSERT(rc > 0);
  // For a current size of 16, 16 random bytes are kept; for 0 or 100, 64 are kept.
  size_t length = _sizeInBytes >= 1 ? _sizeInBytes : kMaxRandomKey;
  if (_sizeInBytes != 0) delete[] _bytes;
  _bytes = new unsigned char[length];
  std::memcpy(_bytes, drawn, length);
  _sizeInBytes = length;
}

bool Key::AesArgumentsValid(const unsigned char* in, unsigned int inSize, unsigned char** out,
                            unsigned int* outSize) const {
  // The assertion only logs; the tests below decide the result.
  QEL_ASSERT((_sizeInBytes == (128 / 8)) || (_sizeInBytes == (256 / 8)));
  bool sizeOk = _sizeInBytes == 16 || _sizeInBytes == 32;
  // The chaining value is read and written as one whole block.
  bool ivOk = _ivSizeInBytes == 0 || _ivSizeInBytes == kAesBlock;
  if (sizeOk && ivOk && in && inSize && out && outSize) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "Invalid function parameters");
  return false;
}

bool Key::PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
  if (!AesArgumentsValid(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)) return false;
  unsigned char zeroChain[kAesBlock] = {};
  // `_iv` is a pointer member, so this const method still updates the IV's bytes through
  // CbcEncrypt. A key without an IV starts each call from fresh zeros.
  unsigned char* chain = _iv ? _iv : zeroChain;
  return PadEncrypt(BlockCipher::ALGORITHM_AES, _bytes, _sizeInBytes, kAesBlock, chain, inByteArray,
                    inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
  if (!AesArgumentsValid(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)) return false;
  unsigned char zeroChain[kAesBlock] = {};
  unsigned char* chain = _iv ? _iv : zeroChain;
  return PadDecrypt(BlockCipher::ALGORITHM_AES, _bytes, _sizeInBytes, kAesBlock, chain, inByteArray,
                    inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::DesArgumentsValid(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                            unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
  // Both assertions only log; the result comes from the test on the line after them.
  QEL_ASSERT(_sizeInBytes == (64 / 8));
  QEL_ASSERT(inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize);
  bool argumentsGiven = inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize;
  if (_sizeInBytes == 8 && argumentsGiven) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "Encryption method called with invalid args");
  return false;
}

bool Key::PadEncryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
  if (!DesArgumentsValid(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)) return false;
  unsigned char chain[kDesBlock];
  // `_bytes[7]` exists because DesArgumentsValid required exactly 8 bytes. The chain is rebuilt on
  // each call, so unlike an AES IV, DES calls never continue from one another.
  std::memset(chain, _bytes[7], sizeof chain);
  return PadEncrypt(BlockCipher::ALGORITHM_DES, _bytes, _sizeInBytes, kDesBlock, chain, inByteArray,
                    inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadDecryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
  if (!DesArgumentsValid(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)) return false;
  unsigned char chain[kDesBlock];
  std::memset(chain, _bytes[7], sizeof chain);
  return PadDecrypt(BlockCipher::ALGORITHM_DES, _bytes, _sizeInBytes, kDesBlock, chain, inByteArray,
                    inArrayOctetSize, outByteArray, outArrayOctetSize);
}

}  // namespace QelCrypto
