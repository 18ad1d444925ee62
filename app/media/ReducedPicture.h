#ifndef BRELLOW_APP_MEDIA_REDUCEDPICTURE_H
#define BRELLOW_APP_MEDIA_REDUCEDPICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/media/MappedMemory.h"

// A picture resampled to its thumbnail's size as a decoder hands over its
// rows, so that the picture itself is never held. The thumbnail is the
// whole picture scaled to the thumbnail's size on its longer side (a
// picture no larger keeps its size), each of its pixels a filtered average
// of the picture around the place it stands for, so nothing drifts however
// the sizes divide.
//
// Whole rows that come in order, top first (a JPEG's, a PNG's that is not
// interlaced), are spread down at once over the few thumbnail rows they
// fall under, kept at the picture's width: a pass over the row's bytes as
// they lie, a few for each; each thumbnail row is spread across once it is
// complete. Rows in any other order, or pixels a column step apart (an
// interlaced picture's passes), are spread across first, each pixel over
// the thumbnail's pixels it falls under, and then down, every thumbnail
// row kept open to the end.
class ReducedPicture {
 public:
  // The rows handed over are those of the picture scaled by `num` / `denom`
  // (as a JPEG decoder scales while decoding), rounded up to whole pixels.
  struct Scale {
    uint32_t num;
    uint32_t denom;
  };

  // Whether a picture of `width` x `height` pixels may be shrunk at all;
  // logs why not. No cover comes near the bound, and a header that claims
  // more costs its decoder time and memory by the pixel.
  static bool WithinBounds(uint32_t width, uint32_t height);

  // The size of the thumbnail of a `width` x `height` picture whose longer
  // side may be `maxSize` pixels.
  static void ThumbnailSize(uint32_t width, uint32_t height, uint32_t maxSize, uint32_t* thumbnailWidth,
                            uint32_t* thumbnailHeight);

  // Ready for a picture of `width` x `height` pixels in `channels` colour
  // channels (1 grey, 3 red, green and blue), to be made no larger than
  // `maxSize` pixels a side (16 or more), whose rows come scaled by
  // `scale` ({1, 1} for rows at full size), each whole and top first when
  // `inOrder`. False, logged, outside the bounds.
  bool Start(uint32_t width, uint32_t height, int channels, uint32_t maxSize, Scale scale, bool inOrder);

  // Adds `count` pixels of row `y` of the scaled picture, the first at
  // column `x`, each next `step` columns on; a pixel is `pixelBytes` bytes
  // whose first Channels() are its colour (the rest, such as alpha, are
  // passed over). Pixels outside the scaled picture are passed over.
  void Add(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count, int pixelBytes);
  // After the last row: the thumbnail's rows are made.
  void Finish();

  uint32_t Width() const { return _width; }
  uint32_t Height() const { return _height; }
  int Channels() const { return _channels; }
  // Row `y` of the thumbnail, top first, once finished: Width() *
  // Channels() bytes.
  const uint8_t* Row(uint32_t y) const { return _pixels.Data() + static_cast<size_t>(y) * _width * _channels; }

  static constexpr uint32_t kMaxSide = 65535;
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
  static constexpr uint32_t kMinLongerSide = 16;

 private:
  // Thumbnail pixels along one side that one pixel of the scaled picture
  // falls under, or pixels of the scaled picture one thumbnail pixel
  // gathers: `count` of them from `first` on, with their weights at
  // `weights` in the shared weight list.
  struct Spread {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t weights = 0;
  };
  // How each of `scaled` pixels spreads over `size` thumbnail pixels when
  // the scaled side stands for `extent` pixels of it (the last scaled pixel
  // may stand partly outside the picture).
  static void Spreads(uint32_t scaled, double extent, uint32_t size, std::vector<Spread>& spreads,
                      std::vector<float>& weights);
  // The same weights seen from the thumbnail: what each of its `size`
  // pixels gathers.
  static void Gathers(const std::vector<Spread>& spreads, const std::vector<float>& weights, uint32_t size,
                      std::vector<Spread>& gathers, std::vector<float>& gatherWeights);
  void AddInOrder(uint32_t y, const uint8_t* pixels, uint32_t count, int pixelBytes);
  void AddAcrossFirst(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count, int pixelBytes);
  // Thumbnail row `row` made from its sums, and its sums cleared.
  void Close(uint32_t row);
  size_t SumsWidth() const { return _inOrder ? _scaledWidth : _width; }
  float* Sums(uint32_t row) {
    return reinterpret_cast<float*>(_sums.Data()) + static_cast<size_t>(row % _sumRows) * SumsWidth() * _channels;
  }

  uint32_t _width = 0;
  uint32_t _height = 0;
  int _channels = 0;
  bool _inOrder = false;
  uint32_t _scaledWidth = 0;
  std::vector<Spread> _rows;
  std::vector<float> _rowWeights;
  // Across the picture: spread from each of its pixels (rows in any
  // order), or gathered by each thumbnail pixel (rows in order).
  std::vector<Spread> _columns;
  std::vector<float> _columnWeights;
  // One row of the scaled picture, its colour as numbers: spread across
  // the thumbnail's width (rows in any order), or as it came (in order).
  std::vector<float> _line;
  // The sums of the thumbnail rows still open, each as wide as the
  // thumbnail (rows in any order: every row) or as the scaled picture (in
  // order: as many as are ever open at once, in turn), and the thumbnail:
  // mapped memory, which comes zeroed in few page faults.
  MappedMemory _sums;
  uint32_t _sumRows = 0;
  uint32_t _firstOpen = 0;
  MappedMemory _pixels;
};

#endif
