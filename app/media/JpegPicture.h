#ifndef BRELLOW_APP_MEDIA_JPEGPICTURE_H
#define BRELLOW_APP_MEDIA_JPEGPICTURE_H

#include <cstddef>
#include <cstdint>

class ReducedPicture;

// Decodes the JPEG picture in `data` into `picture`, at the smallest DCT
// scale that keeps its longer side at least `minLongerSide` pixels, in grey
// or in colour (CMYK turned to RGB). The picture's bytes come from music
// files of any origin: its markers other than the frame's and the scans'
// (Exif, ICC, comments) are never read, and the memory and the work of its
// scans are bounded, so a hostile picture costs a bounded time and memory.
// False, with the reason in the log, for a picture it will not decode.
bool DecodeJpegPicture(const uint8_t* data, size_t length, uint32_t minLongerSide, ReducedPicture& picture);

#endif
