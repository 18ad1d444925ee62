// The module identifier over a whole ELF image in memory of exactly its size,
// as the dump child maps a library: any offset or size the image states may
// be wrong, and an image without a usable text section gives 16 zero bytes.
#include <cstdint>
#include <cstring>

#include "crashdump/file_id.h"
#include "fuzz/FuzzCheck.h"

using korvane_shardcatch::ModuleIdentifierFromImage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t identifier[16];
  memset(identifier, 0xEE, sizeof(identifier));
  static const uint8_t kEmpty = 0;
  if (!ModuleIdentifierFromImage(size ? data : &kEmpty, size, identifier)) {
    static const uint8_t kZero[16] = {};
    FUZZ_CHECK(memcmp(identifier, kZero, sizeof(kZero)) == 0);
  }
  return 0;
}
