#ifndef BRELLOW_CORE_UPLOAD_HASHFILERANGE_H
#define BRELLOW_CORE_UPLOAD_HASHFILERANGE_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>
#include <cstdint>

// SHA-256 of `seed` followed by the `length` bytes of the file at `offset`,
// into the 32 bytes of `digest`. False when the file cannot be opened or
// positioned, or does not yield exactly `length` bytes there: an answer over
// fewer bytes would only be refused by the service.
bool HashFileRange(const QelFilePath& path, uint64_t offset, uint64_t length, const unsigned char* seed,
                   size_t seedLength, unsigned char digest[32]);

#endif
