/*
 * Sets up the crypto library once per process, seeds its random generator from a device, and
 * decodes hexadecimal text. CryptoLibInit guards a one-time OpenSSL set-up with a function-local
 * mutex and flag, then calls SeedRandomFromDevice. That function ends the process with status -1
 * when the device cannot be opened or read.
 */
#include "Shared/QelCrypto/QelCrypto.h"

#include "Shared/QelBase/QelTrace.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Bytes asked of the device in one read; only the first kSeedSize of them go to RAND_seed.
constexpr size_t kUrandomReadSize = 512;
constexpr int kSeedSize = 64;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace QelCrypto {

void SeedRandomFromDevice(const char* devicePath) {
  int fd = open(devicePath, O_RDONLY);
  if (fd < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to open /dev/urandom");
    std::exit(-1);
  }
  unsigned char buffer[kUrandomReadSize];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to read from /dev/urandom");
    close(fd);
    std::exit(-1);
  }
  close(fd);
  // A short read seeds with what came; the library's own seeding stays.
  RAND_seed(buffer, got < kSeedSize ? static_cast<int>(got) : kSeedSize);
}

void CryptoLibInit() {
  static std::mutex mutex;
  static bool initialised = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (initialised) return;
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                      nullptr);
  // OpenSSL 3 does its own locking between threads: there are no locking
  // callbacks left to install.
  SeedRandomFromDevice("/dev/urandom");
  // Set only after seeding returns, and a failed seed exits instead of returning, so a later call
  // that finds the flag true knows seeding took place.
  initialised = true;
}

}  // namespace QelCrypto

int HexToBytes(const char* hex, unsigned char* out, int outSize) {
  if (!hex || !out || outSize == 0) return -1;
  size_t length = std::strlen(hex);
  if (length % 2 != 0) return -1;
  int written = 0;
  // Decoding stops at outSize and characters past that point are never checked: "0a1b2c" with
  // outSize 2 gives 0x0A, 0x1B and returns 2.
  for (size_t i = 0; i < length && written < outSize; i += 2) {
    int high = HexDigitValue(hex[i]);
    int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return -1;
    out[written++] = static_cast<unsigned char>((high << 4) | low);
  }
  return written;
}
