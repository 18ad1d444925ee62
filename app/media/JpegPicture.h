#ifndef BRELLOW_APP_MEDIA_JPEGPICTURE_H
#define BRELLOW_APP_MEDIA_JPEGPICTURE_H

#include <cstddef>
#include <cstdint>

class ReducedPicture;
struct jpeg_decompress_struct;

// Decodes the JPEG picture in `data` into `picture`, for a thumbnail of at
// most `maxSize` pixels a side, in grey or in colour (CMYK turned to RGB),
// and gives the turn its Exif block asks for in `orientation` (1 to 8, 1
// for none). The picture's bytes come from music files of any origin: of
// its markers other than the frame's and the scans' only an Exif block is
// read, for its orientation alone, and the decoder's memory and work are
// held to what the picture's bytes allow (PictureBudget), so a hostile
// picture costs a bounded time and memory. False, with the reason in the
// log, for a picture it will not decode.
bool DecodeJpegPicture(const uint8_t* data, size_t length, uint32_t maxSize, ReducedPicture& picture,
                       int* orientation);

// Sets the decompressor `info`, its header read, to decode as the above
// does for a thumbnail of at most `maxSize` pixels a side: in grey, CMYK or
// RGB, at M/8 of its size, the smallest M that leaves the longer side no
// shorter than the thumbnail's (the rest of the way is the reduced
// picture's).
void SetJpegOutput(jpeg_decompress_struct& info, uint32_t maxSize);

#endif
