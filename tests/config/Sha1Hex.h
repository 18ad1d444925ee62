#ifndef BRELLOW_TESTS_CONFIG_SHA1HEX_H
#define BRELLOW_TESTS_CONFIG_SHA1HEX_H

#include <openssl/evp.h>

#include <cstdio>
#include <string>

// The lower-case hex SHA-1 of `text`, worked out apart from the code under
// test so that a key digest it checks against is an independent figure.
inline std::string Sha1Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

#endif
