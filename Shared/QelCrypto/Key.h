#ifndef BRELLOW_SHARED_QELCRYPTO_KEY_H
#define BRELLOW_SHARED_QELCRYPTO_KEY_H

#include <cstddef>

namespace QelCrypto {

// Key bytes with an optional 16-byte IV. The Pad* operations allocate their
// output with new[]; the caller frees it with delete[].
class Key {
 public:
  // That many zero bytes, no IV.
  explicit Key(size_t sizeInBytes);
  // Decoded from hexadecimal text; empty when the text is null, empty or
  // not hexadecimal.
  explicit Key(const char* hexKey);
  // As above; the IV is decoded only when the key decoded.
  Key(const char* hexKey, const char* hexIv);
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Replaces the bytes by random ones: the current length when it is 1 to
  // 64, otherwise 64 bytes.
  void SetKeyWithUpTo64RandomBytes();

  // AES-CBC with PKCS#7 padding, key of 16 or 32 bytes. The chaining value
  // is the key's IV when it has one (and then continues from call to call),
  // otherwise 16 zero bytes.
  bool PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
  bool PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
  // Single DES in CBC mode with PKCS#5 padding, key of 8 bytes; the chaining
  // value is eight copies of the key's last byte.
  bool PadEncryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
  bool PadDecryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;

  const unsigned char* GetBytes() const { return _bytes; }
  size_t GetSizeInBytes() const { return _sizeInBytes; }
  const unsigned char* GetIv() const { return _iv; }
  size_t GetIvSizeInBytes() const { return _ivSizeInBytes; }

 private:
  void InitFromHex(const char* hexKey, const char* hexIv);
  bool AesArgumentsValid(const unsigned char* in, unsigned int inSize, unsigned char** out,
                         unsigned int* outSize) const;
  bool DesArgumentsValid(const unsigned char* in, unsigned int inSize, unsigned char** out,
                         unsigned int* outSize) const;

  unsigned char* _bytes = nullptr;
  size_t _sizeInBytes = 0;
  unsigned char* _iv = nullptr;
  size_t _ivSizeInBytes = 0;
};

}  // namespace QelCrypto

#endif
