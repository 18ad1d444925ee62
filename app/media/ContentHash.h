#ifndef BRELLOW_APP_MEDIA_CONTENTHASH_H
#define BRELLOW_APP_MEDIA_CONTENTHASH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Shared/QelEncoding/QelFilePath.h"

class MediaFileReader;

// MD5 of the bytes [start, start + length) of a file, as standard Base64
// without its two padding characters (22 characters): the identity most
// files have for the service. A range past the end of the file hashes up to
// the end. False, with `md5Hash` unchanged, when the file cannot be opened,
// positioned or read, or when a ParseStop of the thread asks to stop.
bool ComputeContentHash(const QelFilePath& path, uint64_t start, uint64_t length, std::string& md5Hash);
// The same through a file the parse has open; `blocks`, when given, gets
// every block of the range as it is hashed, in order, for a parse that needs
// all of those bytes too: they are read once.
bool ComputeContentHash(MediaFileReader& file, uint64_t start, uint64_t length, std::string& md5Hash,
                        const std::function<void(const uint8_t* data, size_t size)>& blocks = nullptr);

// The same text form of the MD5 of a buffer (the picture hash).
std::string Md5Base64(const void* data, size_t size);

// Standard Base64 of a 16-byte digest without its padding.
std::string DigestBase64(const unsigned char digest[16]);

#endif
