#ifndef BRELLOW_APP_MEDIA_PNGWORK_H
#define BRELLOW_APP_MEDIA_PNGWORK_H

#include <cstdint>

// The steps (PictureBudget) of decoding a PNG with libpng, which its header
// tells whole: every row of every pass inflated and unfiltered, and every
// pixel made 8-bit colour and handed to the reduced picture. Each unit is
// weighed by what it costs as measured (the picture work bench) at the
// dearest content a few bytes can give it: rows that inflate a
// thousandfold from a few bytes, which Paeth's predictor undoes to noise.
// Data that cost zlib more to inflate (literals rather than repeats) are
// bytes that pay for themselves.
class PngWork {
 public:
  // The steps of a `width` x `height` picture of `depth` bits a sample in
  // PNG colour type `colourType`, interlaced or not.
  static uint64_t Steps(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced);
};

#endif
