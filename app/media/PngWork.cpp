#include "app/media/PngWork.h"

#include <png.h>

#include <algorithm>

namespace {

// Measured with the picture work bench, a quarter over what it measured
// and rounded up: the nanoseconds of each row of each pass (libpng's call
// and its filter byte) and of each pixel of each kind, its bytes inflated
// from a few (rows repeated) and undone by Paeth's predictor over noise,
// made 8-bit colour (from 16 bits, from fewer than 8, from a palette) and
// handed to the reduced picture; an interlaced picture's pixels are spread
// a column step apart, at a further cost.
constexpr uint64_t kRowSteps = 120;
struct PixelSteps {
  uint64_t plain, interlaced;
};
// By depth: 1, 2, 4, 8, 16.
constexpr PixelSteps kGrey[] = {{3, 7}, {4, 8}, {4, 8}, {5, 10}, {9, 12}};
constexpr PixelSteps kGreyAlpha[] = {{9, 13}, {12, 16}};  // 8, 16
constexpr PixelSteps kRgb[] = {{11, 20}, {18, 25}};       // 8, 16
constexpr PixelSteps kRgba[] = {{14, 20}, {21, 28}};      // 8, 16
constexpr PixelSteps kPalette[] = {{6, 14}, {6, 14}, {7, 15}, {10, 17}};  // 1, 2, 4, 8

// What a pixel of `depth` bits a sample in `colourType` costs; the dearest
// of its type where the depth is not one PNG allows (libpng refuses it).
const PixelSteps& StepsOf(int depth, int colourType) {
  const int log = depth <= 1 ? 0 : depth <= 2 ? 1 : depth <= 4 ? 2 : depth <= 8 ? 3 : 4;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return kGrey[log];
    case PNG_COLOR_TYPE_GRAY_ALPHA: return kGreyAlpha[depth > 8];
    case PNG_COLOR_TYPE_RGB: return kRgb[depth > 8];
    case PNG_COLOR_TYPE_PALETTE: return kPalette[std::min(log, 3)];
    default: return kRgba[depth != 8];
  }
}

}  // namespace

uint64_t PngWork::Steps(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced) {
  uint64_t rows = 0;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const uint64_t across = interlaced ? PNG_PASS_COLS(width, pass) : width;
    const uint64_t down = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    if (across > 0) rows += down;  // libpng skips an empty pass
  }
  const PixelSteps& pixel = StepsOf(depth, colourType);
  return rows * kRowSteps + static_cast<uint64_t>(width) * height * (interlaced ? pixel.interlaced : pixel.plain);
}
