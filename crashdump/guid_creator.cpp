/*
 * Makes the random ids that name dump files: MakeRandomGuid draws 20 bytes from the kernel and
 * packs them into a GUID, and GUIDToString prints that GUID as 36 hex characters in five
 * dash-separated groups. The two must agree on the byte order of data4.
 */
#include "crashdump/guid_creator.h"

#include "Shared/QelBase/QelTrace.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

namespace korvane_shardcatch {

namespace {

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian32(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool MakeRandomGuid(GUID* guid) {
  uint32_t values[5];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped;
  // only an interrupted call is retried, and any other error gives up.
  while (filled < sizeof(values)) {
    ssize_t got = getrandom(reinterpret_cast<char*>(values) + filled, sizeof(values) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      QEL_TRACE(QEL_TRACE_ERROR, "No random bytes for a dump name: %s", strerror(errno));
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  // 31-bit values keep the text's first, fourth and fifth groups at most
  // 7fffffff, as the names always were.
  for (uint32_t& value : values) value &= 0x7FFFFFFF;
  guid->data1 = values[0];
  guid->data2 = static_cast<uint16_t>(values[1]);
  guid->data3 = static_cast<uint16_t>(values[2]);
  // Stored least significant byte first so that GUIDToString reads it back unchanged: 0x12345678
  // becomes 78 56 34 12 and prints as 12345678.
  StoreLittleEndian32(values[3], guid->data4);
  StoreLittleEndian32(values[4], guid->data4 + 4);
  return true;
}

bool GUIDToString(const GUID* guid, char* buffer, int buffer_length) {
  QEL_ASSERT(buffer_length > kGUIDStringLength);
  if (buffer_length <= kGUIDStringLength) return false;
  int length = snprintf(buffer, static_cast<size_t>(buffer_length), "%08x-%04x-%04x-%08x-%08x", guid->data1,
                        guid->data2, guid->data3, LittleEndian32(guid->data4), LittleEndian32(guid->data4 + 4));
  if (length != kGUIDStringLength) return false;
  buffer[kGUIDStringLength] = '\0';
  return true;
}

}  // namespace korvane_shardcatch
