#include "app/media/ReducedPicture.h"

#include <algorithm>

#include "Shared/QelBase/QelTrace.h"

bool ReducedPicture::WithinBounds(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Picture of %u x %u pixels has nothing to shrink", width, height);
    return false;
  }
  if (width > kMaxSide || height > kMaxSide || static_cast<uint64_t>(width) * height > kMaxPixels) {
    QEL_TRACE(QEL_TRACE_ERROR, "Picture of %u x %u pixels is too large to shrink", width, height);
    return false;
  }
  return true;
}

bool ReducedPicture::Start(uint32_t width, uint32_t height, int channels, uint32_t minLongerSide) {
  if (!WithinBounds(width, height) || (channels != 1 && channels != 3) || minLongerSide < kMinLongerSide) return false;
  _width = width;
  _height = height;
  _channels = channels;
  _cell = std::max<uint32_t>(1, std::max(width, height) / minLongerSide);
  _cellsAcross = (width + _cell - 1) / _cell;
  _cellsDown = (height + _cell - 1) / _cell;
  _sums.assign(static_cast<size_t>(_cellsAcross) * _cellsDown * channels, 0);
  return true;
}

void ReducedPicture::Add(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count,
                         int pixelBytes) {
  if (y >= _height || step == 0) return;
  uint32_t* row = &_sums[static_cast<size_t>(y / _cell) * _cellsAcross * _channels];
  // The cell is followed along the row rather than divided out per pixel.
  uint32_t cellX = x / _cell;
  uint32_t cellEnd = (cellX + 1) * _cell;
  for (uint32_t i = 0; i < count && x < _width; ++i, x += step, pixels += pixelBytes) {
    while (x >= cellEnd) ++cellX, cellEnd += _cell;
    uint32_t* cell = row + static_cast<size_t>(cellX) * _channels;
    for (int c = 0; c < _channels; ++c) cell[c] += pixels[c];
  }
}

void ReducedPicture::Row(uint32_t y, uint8_t* out) const {
  const uint32_t tall = std::min(_cell, _height - y * _cell);
  const uint32_t* cells = &_sums[static_cast<size_t>(y) * _cellsAcross * _channels];
  for (uint32_t x = 0; x < _cellsAcross; ++x) {
    const uint32_t pixels = std::min(_cell, _width - x * _cell) * tall;
    for (int c = 0; c < _channels; ++c) *out++ = static_cast<uint8_t>((*cells++ + pixels / 2) / pixels);
  }
}
