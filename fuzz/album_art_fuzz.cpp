// The shrink step of album art: a picture from a music file, decoded only
// when it is a JPEG or a PNG, reduced, and written as a JPEG thumbnail by
// the image library. A thumbnail is only handed back when it is smaller
// than the picture. The same bytes go to the reader of the Exif orientation
// the thumbnail is turned by, as the payload of an APP1 segment.
#include <cstdint>
#include <cstring>
#include <memory>

#include "app/media/ExifOrientation.h"
#include "app/media/MediaFileParser.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = MediaFileParser::InitPhotoParser();
  FUZZ_CHECK(started);
  uint8_t* thumbnail = nullptr;
  uint32_t length = 0;
  // A small size keeps each input cheap; the steps are the same as for 1024.
  if (CreateThumbnail(data, static_cast<uint32_t>(size), 64, &thumbnail, &length, MediaFileParser::kThumbnailQuality)) {
    std::unique_ptr<uint8_t[]> owned(thumbnail);
    FUZZ_CHECK(length > 0 && length < size);
    FUZZ_CHECK(thumbnail[0] == 0xFF && thumbnail[1] == 0xD8);
    // Of no other picture than a JPEG's or a PNG's.
    FUZZ_CHECK((size >= 3 && memcmp(data, "\xFF\xD8\xFF", 3) == 0) ||
               (size >= 8 && memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0));
  } else {
    FUZZ_CHECK(length == 0);
  }
  const int orientation = ExifOrientation(data, size);
  FUZZ_CHECK(orientation >= 1 && orientation <= 8);
  return 0;
}
