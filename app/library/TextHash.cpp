/*
 * Turns text into a decimal string from the lookup3 hash under one fixed seed.
 */
#include "app/library/TextHash.h"

#include "Shared/QelOpt/Lookup3.h"

#include <cstdint>

namespace {

const uint32_t kTextHashSeed = 0x1f3d5b79;

}  // namespace

std::string TextHash(const std::string& text) {
  // The cast makes the hash print as signed, so 4294967295 becomes -1.
  return std::to_string(static_cast<int32_t>(hashlittle(text.data(), text.size(), kTextHashSeed)));
}
