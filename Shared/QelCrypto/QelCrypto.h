#ifndef BRELLOW_SHARED_QELCRYPTO_QELCRYPTO_H
#define BRELLOW_SHARED_QELCRYPTO_QELCRYPTO_H

namespace QelCrypto {

enum CipherType { CIPHERTYPE_CLEAR = 1, CIPHERTYPE_AES = 2 };
enum CipherMode { CIPHERMODE_ECB = 1 };

// One-time set-up of the crypto library and its random generator, seeded from
// /dev/urandom. Safe from any thread, any number of times. A /dev/urandom
// that cannot be opened or read ends the process with status -1.
void CryptoLibInit();

// Seeds the generator from the first 64 of up to 512 bytes of `devicePath`;
// CryptoLibInit passes "/dev/urandom". Exits with -1 when the device cannot
// be opened or read.
void SeedRandomFromDevice(const char* devicePath);

}  // namespace QelCrypto

// Decodes hexadecimal digit pairs (either case) into `out`: the number of
// bytes written, stopping when the text or `outSize` is used up; 0 for an
// empty text; -1 for a null pointer, an `outSize` of 0, an odd length or a
// character that is not a hexadecimal digit.
int HexToBytes(const char* hex, unsigned char* out, int outSize);

#endif
