// The shrink step of album art: the image library loads whatever picture a
// file carried and makes a JPEG thumbnail of it. A thumbnail is only handed
// back when it is smaller than the picture.
#include <cstdint>
#include <memory>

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
  } else {
    FUZZ_CHECK(length == 0);
  }
  return 0;
}
