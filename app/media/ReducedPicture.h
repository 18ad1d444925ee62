#ifndef BRELLOW_APP_MEDIA_REDUCEDPICTURE_H
#define BRELLOW_APP_MEDIA_REDUCEDPICTURE_H

#include <cstdint>
#include <vector>

// A picture's pixels averaged over square cells a whole number of pixels on
// a side, gathered as a decoder hands over its rows in whatever order they
// come (an interlaced picture's passes too). The cells are as large as keeps
// the longer side at least the thumbnail's, so a thumbnail is made from at
// most twice its size a side however large the picture: the picture itself
// is never held whole.
class ReducedPicture {
 public:
  // Whether a picture of `width` x `height` pixels may be shrunk at all;
  // logs why not. No cover comes near the bound, and a header that claims
  // more costs its decoder time and memory by the pixel.
  static bool WithinBounds(uint32_t width, uint32_t height);

  // Ready for a picture of `width` x `height` pixels in `channels` colour
  // channels (1 grey, 3 red, green and blue), whose cells keep the longer
  // side at least `minLongerSide` cells (16 or more). False, logged, outside
  // the bounds.
  bool Start(uint32_t width, uint32_t height, int channels, uint32_t minLongerSide);

  // Adds `count` pixels of row `y`, the first at column `x`, each next
  // `step` columns on; a pixel is `pixelBytes` bytes whose first Channels()
  // are its colour (the rest, such as alpha, are passed over).
  void Add(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count, int pixelBytes);

  uint32_t Width() const { return _cellsAcross; }
  uint32_t Height() const { return _cellsDown; }
  int Channels() const { return _channels; }
  // Row `y` of cells, top first: Width() * Channels() bytes into `out`.
  void Row(uint32_t y, uint8_t* out) const;

  static constexpr uint32_t kMaxSide = 65535;
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
  static constexpr uint32_t kMinLongerSide = 16;

 private:
  uint32_t _width = 0;
  uint32_t _height = 0;
  uint32_t _cell = 1;
  uint32_t _cellsAcross = 0;
  uint32_t _cellsDown = 0;
  int _channels = 0;
  // A cell is at most kMaxSide / kMinLongerSide (4095) pixels a side, so
  // its sum of 8-bit values stays within 32 bits.
  std::vector<uint32_t> _sums;
};

#endif
