#ifndef BRELLOW_CRASHDUMP_FILE_ID_H
#define BRELLOW_CRASHDUMP_FILE_ID_H

#include <stddef.h>
#include <stdint.h>

namespace korvane_shardcatch {

constexpr size_t kModuleIdentifierSize = 16;

// The 16-byte identifier of a 64-bit ELF image of `image_size` bytes: the
// XOR of the 16-byte blocks that start in the first 4096 bytes of its text
// section. Every offset and size of the image is checked against
// `image_size`; a malformed image gives false and 16 zero bytes.
bool ModuleIdentifierFromImage(const void* image, size_t image_size, uint8_t identifier[kModuleIdentifierSize]);

}  // namespace korvane_shardcatch

#endif
