#include "app/media/PngWork.h"

#include <png.h>

#include <algorithm>

namespace {

// Measured with the picture work bench, a quarter over what it measured
// and rounded up: the nanoseconds of each row of each pass (libpng's call
// and its filter byte) and of each pixel of each kind at the dearest
// content a few bytes give it: its filtered bytes a pattern of noise over
// and over, which deflates a thousandfold (as matches a pattern's length
// back, which zlib copies a byte at a time) and which Paeth's predictor
// undoes to noise, choosing anew from byte to byte; then made 8-bit colour
// (from 16 bits, from fewer than 8, from a palette) and handed to the
// reduced picture. An interlaced picture's pixels are spread a column step
// apart, at a further cost.
constexpr uint64_t kRowSteps = 120;
struct PixelSteps {
  uint64_t plain, interlaced;
};
// By depth: 1, 2, 4, 8, 16.
constexpr PixelSteps kGrey[] = {{4, 7}, {5, 8}, {6, 9}, {9, 12}, {17, 20}};
constexpr PixelSteps kGreyAlpha[] = {{17, 19}, {22, 25}};                 // 8, 16
constexpr PixelSteps kRgb[] = {{22, 29}, {36, 43}};                       // 8, 16
constexpr PixelSteps kRgba[] = {{28, 32}, {40, 47}};                      // 8, 16
constexpr PixelSteps kPalette[] = {{7, 16}, {8, 21}, {9, 18}, {12, 20}};  // 1, 2, 4, 8 (the dearer with tRNS)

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
