#ifndef BRELLOW_CRASHDUMP_GUID_CREATOR_H
#define BRELLOW_CRASHDUMP_GUID_CREATOR_H

#include <stdint.h>

namespace korvane_shardcatch {

// The published GUID layout.
struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Length of the text of a GUID, without its NUL.
constexpr int kGUIDStringLength = 36;

// Fills `guid` from five 31-bit values of the kernel's random source: the
// first is data1, the low 16 bits of the next two are data2 and data3, and
// the last two fill data4, least significant byte first. False when the
// kernel gives no random bytes.
bool MakeRandomGuid(GUID* guid);

// "%08x-%04x-%04x-%08x-%08x" of data1, data2, data3 and the two halves of
// data4 read as little-endian 32-bit values. Needs more than 36 characters
// of buffer.
bool GUIDToString(const GUID* guid, char* buffer, int buffer_length);

}  // namespace korvane_shardcatch

#endif
