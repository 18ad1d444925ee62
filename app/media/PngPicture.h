#ifndef BRELLOW_APP_MEDIA_PNGPICTURE_H
#define BRELLOW_APP_MEDIA_PNGPICTURE_H

#include <cstddef>
#include <cstdint>

class ReducedPicture;

// Decodes the PNG picture in `data` into `picture`, for a thumbnail of at
// most `maxSize` pixels a side, row by row (an interlaced one pass by
// pass), in grey or in colour; alpha is passed over. The picture's bytes
// come from music files of any origin: of its chunks only those that make
// its pixels are read (not its text, profile or Exif), no more than a row
// of it is held at once, and its work is held to what its bytes allow
// (PictureBudget). False, with the reason in the log, for a picture it
// will not decode.
bool DecodePngPicture(const uint8_t* data, size_t length, uint32_t maxSize, ReducedPicture& picture);

#endif
