/*
 * Wraps OpenSSL's EVP interface in BlockCipher, one key schedule with padding turned off, so that
 * Process turns whole blocks into exactly as many bytes. Init chooses the EVP cipher by algorithm
 * and key size. AES uses the library's built-in ciphers, while single DES comes from LegacyDes,
 * which is built the first time DES is asked for.
 */
#include "Shared/QelCrypto/BlockCipher.h"

#include "Shared/QelBase/QelTrace.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>

namespace {

// Single DES lives in the legacy provider since OpenSSL 3. It is loaded into
// a library context of our own so that the process-wide default context,
// which TLS uses, is left as it is.
class LegacyDes {
 public:
  LegacyDes() {
    _context = OSSL_LIB_CTX_new();
    if (!_context) return;
    _legacy = OSSL_PROVIDER_load(_context, "legacy");
    _default = OSSL_PROVIDER_load(_context, "default");
    // The fetch runs only when both providers loaded; otherwise Cipher stays null and Init logs
    // and fails.
    if (_legacy && _default) _cipher = EVP_CIPHER_fetch(_context, "DES-ECB", nullptr);
  }
  ~LegacyDes() {
    EVP_CIPHER_free(_cipher);
    if (_default) OSSL_PROVIDER_unload(_default);
    if (_legacy) OSSL_PROVIDER_unload(_legacy);
    OSSL_LIB_CTX_free(_context);
  }
  const EVP_CIPHER* Cipher() const { return _cipher; }

 private:
  OSSL_LIB_CTX* _context = nullptr;
  OSSL_PROVIDER* _legacy = nullptr;
  OSSL_PROVIDER* _default = nullptr;
  EVP_CIPHER* _cipher = nullptr;
};

const EVP_CIPHER* DesCipher() {
  // A function-local static, built once on first use and torn down at process exit.
  static LegacyDes des;
  return des.Cipher();
}

}  // namespace

namespace QelCrypto {

BlockCipher::~BlockCipher() { EVP_CIPHER_CTX_free(_context); }

bool BlockCipher::Init(Algorithm algorithm, const unsigned char* key, size_t keySize, bool encrypt) {
  // Any earlier schedule is dropped first, so a failed Init leaves IsReady false rather than
  // keeping the old key.
  EVP_CIPHER_CTX_free(_context);
  _context = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  if (algorithm == ALGORITHM_AES && keySize == 16) cipher = EVP_aes_128_ecb();
  else if (algorithm == ALGORITHM_AES && keySize == 32) cipher = EVP_aes_256_ecb();
  else if (algorithm == ALGORITHM_DES && keySize == 8) cipher = DesCipher();
  if (!cipher || !key) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cipher %d with a key of %zu bytes is not available", static_cast<int>(algorithm),
              keySize);
    return false;
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // With padding left on, decryption would hold back the last block for a final call that this
  // class never makes.
  if (!context || EVP_CipherInit_ex(context, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cipher set-up failed: %lu", ERR_get_error());
    EVP_CIPHER_CTX_free(context);
    return false;
  }
  _context = context;
  return true;
}

bool BlockCipher::Process(const unsigned char* in, unsigned char* out, size_t size) {
  if (!_context || size > static_cast<size_t>(INT_MAX)) return false;
  int written = 0;
  // EVP takes an int length, hence the INT_MAX bound; a size of 20 for AES writes 16 bytes and is
  // refused.
  if (EVP_CipherUpdate(_context, out, &written, in, static_cast<int>(size)) != 1 ||
      static_cast<size_t>(written) != size) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cipher operation failed: %lu", ERR_get_error());
    return false;
  }
  return true;
}

}  // namespace QelCrypto
