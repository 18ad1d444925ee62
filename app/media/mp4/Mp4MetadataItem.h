#ifndef BRELLOW_APP_MEDIA_MP4_MP4METADATAITEM_H
#define BRELLOW_APP_MEDIA_MP4_MP4METADATAITEM_H

#include <cstdint>
#include <string>
#include <vector>

// One item of the iTunes-style metadata list (moov.udta.meta.ilst): its
// four-byte type, for freeform ("----") items its meaning and name, and the
// values of its "data" boxes with the file offset and size of each value's
// bytes. The bytes of a cover ("covr") stay in the file, read only when
// asked for: a picture may be as large as the file, and most readers of the
// list want only its text and numbers.
struct Mp4MetadataItem {
  struct Value {
    std::vector<uint8_t> bytes;  // empty for a cover's picture
    uint32_t typeCode = 0;       // well-known type: 1 UTF-8, 13 JPEG, 14 PNG, 21 integer, ...
    uint64_t offset = 0;         // file offset of the first value byte
    uint64_t size = 0;
  };

  std::string type;
  std::string mean;
  std::string name;
  std::vector<Value> values;
};

#endif
