#include "app/media/ReducedPicture.h"

#include <algorithm>
#include <cmath>

#include "Shared/QelBase/QelTrace.h"

namespace {

// The filter: Keys' cubic (Catmull-Rom), whose reach is two thumbnail
// pixels either side of a thumbnail pixel's place, by its weight at a
// distance in thumbnail pixels. Sharper than a linear filter, and as near
// to what image editors make of a photograph as filters reaching further.
constexpr double kReach = 2.0;
double Weight(double distance) {
  const double d = std::fabs(distance);
  if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
  if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
  return 0;
}

// `sums[i] += weight * line[i]` for `length` values, in runs of eight the
// compiler does as one.
void AddWeighted(float* __restrict sums, const float* __restrict line, float weight, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    for (size_t j = 0; j < 8; ++j) sums[i + j] += weight * line[i + j];
  }
  for (; i < length; ++i) sums[i] += weight * line[i];
}

// `line[i] = bytes[i]` for `length` values, in runs of eight likewise.
void ToNumbers(float* __restrict line, const uint8_t* __restrict bytes, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    for (size_t j = 0; j < 8; ++j) line[i + j] = bytes[i + j];
  }
  for (; i < length; ++i) line[i] = bytes[i];
}

// Each of `count` pixels, `step` columns apart, spread over the thumbnail
// pixels its column's spread falls under, in `line`; the thumbnail pixels
// reached widen [`from`, `to`).
template <int kChannels, typename Spread>
void SpreadAcross(const Spread* columns, uint32_t step, const float* weights, const uint8_t* pixels, uint32_t count,
                  int pixelBytes, float* line, uint32_t* from, uint32_t* to) {
  for (uint32_t i = 0; i < count; ++i, columns += step, pixels += pixelBytes) {
    const Spread& spread = *columns;
    if (spread.count == 0) continue;
    *from = std::min(*from, spread.first);
    *to = std::max(*to, spread.first + spread.count);
    float colour[kChannels];
    for (int c = 0; c < kChannels; ++c) colour[c] = pixels[c];
    const float* weight = weights + spread.weights;
    float* out = line + static_cast<size_t>(spread.first) * kChannels;
    for (uint32_t t = 0; t < spread.count; ++t, out += kChannels) {
      for (int c = 0; c < kChannels; ++c) out[c] += weight[t] * colour[c];
    }
  }
}

uint8_t Byte(float value) {
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value + 0.5f);
}

}  // namespace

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

void ReducedPicture::ThumbnailSize(uint32_t width, uint32_t height, uint32_t maxSize, uint32_t* thumbnailWidth,
                                   uint32_t* thumbnailHeight) {
  const uint32_t longer = std::max(width, height), shorter = std::min(width, height);
  uint32_t thumbnailLonger = longer, thumbnailShorter = shorter;
  if (longer > maxSize) {
    thumbnailLonger = maxSize;
    // Rounded to the nearest pixel, and a line is at least one.
    thumbnailShorter = static_cast<uint32_t>((static_cast<uint64_t>(shorter) * maxSize * 2 + longer) / (2 * longer));
    thumbnailShorter = std::max<uint32_t>(thumbnailShorter, 1);
  }
  *thumbnailWidth = width >= height ? thumbnailLonger : thumbnailShorter;
  *thumbnailHeight = width >= height ? thumbnailShorter : thumbnailLonger;
}

void ReducedPicture::Spreads(uint32_t scaled, double extent, uint32_t size, std::vector<Spread>& spreads,
                             std::vector<float>& weights) {
  // Thumbnail pixel t stands at `(t + 0.5) * step` of the scaled side; the
  // filter widens with the step so that every scaled pixel counts.
  const double step = extent / size;
  const double widening = std::max(step, 1.0);
  const double reach = kReach * widening;
  const auto place = [&](uint32_t t) { return (t + 0.5) * step; };
  // Each thumbnail pixel's weights are made to sum to one over the pixels
  // the scaled side has, which keeps the edges as bright as the middle.
  std::vector<double> totals(size, 0.0);
  for (uint32_t t = 0; t < size; ++t) {
    const double centre = place(t);
    const uint32_t from = static_cast<uint32_t>(std::max(0.0, std::floor(centre - reach)));
    const uint32_t to = static_cast<uint32_t>(std::min<double>(scaled, std::ceil(centre + reach)));
    for (uint32_t s = from; s < to; ++s) totals[t] += Weight((s + 0.5 - centre) / widening);
  }
  spreads.assign(scaled, Spread());
  weights.clear();
  for (uint32_t s = 0; s < scaled; ++s) {
    const double centre = s + 0.5;
    const double firstPlace = (centre - reach) / step - 0.5;
    const double lastPlace = (centre + reach) / step - 0.5;
    const uint32_t from = static_cast<uint32_t>(std::max(0.0, std::ceil(firstPlace)));
    const uint32_t to = static_cast<uint32_t>(std::min<double>(size - 1, std::floor(lastPlace)));
    Spread& spread = spreads[s];
    spread.weights = static_cast<uint32_t>(weights.size());
    for (uint32_t t = from; t <= to && from < size; ++t) {
      const double weight = Weight((centre - place(t)) / widening);
      if (weight == 0 || totals[t] <= 0) continue;
      if (spread.count == 0) spread.first = t;
      // Weights of zero inside the span keep the thumbnail pixels in a run.
      while (spread.first + spread.count < t) {
        weights.push_back(0);
        ++spread.count;
      }
      weights.push_back(static_cast<float>(weight / totals[t]));
      ++spread.count;
    }
  }
}

void ReducedPicture::Gathers(const std::vector<Spread>& spreads, const std::vector<float>& weights, uint32_t size,
                             std::vector<Spread>& gathers, std::vector<float>& gatherWeights) {
  // Each thumbnail pixel gathers a run of scaled pixels, weights of zero
  // inside it kept.
  gathers.assign(size, Spread());
  for (uint32_t s = 0; s < spreads.size(); ++s) {
    for (uint32_t t = spreads[s].first; t < spreads[s].first + spreads[s].count; ++t) {
      if (gathers[t].count == 0) gathers[t].first = s;
      gathers[t].count = s - gathers[t].first + 1;
    }
  }
  uint32_t total = 0;
  for (Spread& gather : gathers) {
    gather.weights = total;
    total += gather.count;
  }
  gatherWeights.assign(total, 0.0f);
  for (uint32_t s = 0; s < spreads.size(); ++s) {
    const Spread& spread = spreads[s];
    for (uint32_t k = 0; k < spread.count; ++k) {
      const Spread& gather = gathers[spread.first + k];
      gatherWeights[gather.weights + (s - gather.first)] = weights[spread.weights + k];
    }
  }
}

bool ReducedPicture::Start(uint32_t width, uint32_t height, int channels, uint32_t maxSize, Scale scale,
                           bool inOrder) {
  if (!WithinBounds(width, height) || (channels != 1 && channels != 3) || maxSize < kMinLongerSide ||
      scale.num == 0 || scale.denom == 0) {
    return false;
  }
  _channels = channels;
  _inOrder = inOrder;
  ThumbnailSize(width, height, maxSize, &_width, &_height);
  const double extentAcross = static_cast<double>(width) * scale.num / scale.denom;
  const double extentDown = static_cast<double>(height) * scale.num / scale.denom;
  const auto rounded = [&](uint32_t side) {
    return static_cast<uint32_t>((static_cast<uint64_t>(side) * scale.num + scale.denom - 1) / scale.denom);
  };
  _scaledWidth = rounded(width);
  Spreads(_scaledWidth, extentAcross, _width, _columns, _columnWeights);
  Spreads(rounded(height), extentDown, _height, _rows, _rowWeights);
  _sumRows = _height;
  if (inOrder) {
    std::vector<Spread> spreads;
    std::vector<float> weights;
    spreads.swap(_columns);
    weights.swap(_columnWeights);
    Gathers(spreads, weights, _width, _columns, _columnWeights);
    // A row closes the thumbnail rows above its own first one; those from
    // there to the furthest any row so far reached stay open.
    uint32_t reached = 0, open = 1;
    for (const Spread& spread : _rows) {
      if (spread.count == 0) continue;
      reached = std::max(reached, spread.first + spread.count);
      open = std::max(open, reached - spread.first);
    }
    _sumRows = std::min(_height, open);
  }
  _firstOpen = 0;
  _line.assign(SumsWidth() * channels, 0.0f);
  if (!_sums.Map(SumsWidth() * _sumRows * channels * sizeof(float)) ||
      !_pixels.Map(static_cast<size_t>(_width) * _height * channels)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Picture of %u x %u pixels: no memory for its thumbnail", width, height);
    return false;
  }
  return true;
}

void ReducedPicture::Close(uint32_t row) {
  float* sums = Sums(row);
  uint8_t* out = _pixels.Data() + static_cast<size_t>(row) * _width * _channels;
  if (!_inOrder) {
    for (size_t i = 0; i < static_cast<size_t>(_width) * _channels; ++i) out[i] = Byte(sums[i]);
    std::fill(sums, sums + static_cast<size_t>(_width) * _channels, 0.0f);
    return;
  }
  for (uint32_t t = 0; t < _width; ++t, out += _channels) {
    const Spread& gather = _columns[t];
    const float* weight = &_columnWeights[gather.weights];
    const float* in = sums + static_cast<size_t>(gather.first) * _channels;
    if (_channels == 1) {
      float sum = 0;
      for (uint32_t k = 0; k < gather.count; ++k) sum += weight[k] * in[k];
      out[0] = Byte(sum);
    } else {
      float red = 0, green = 0, blue = 0;
      for (uint32_t k = 0; k < gather.count; ++k, in += 3) {
        red += weight[k] * in[0];
        green += weight[k] * in[1];
        blue += weight[k] * in[2];
      }
      out[0] = Byte(red);
      out[1] = Byte(green);
      out[2] = Byte(blue);
    }
  }
  std::fill(sums, sums + static_cast<size_t>(_scaledWidth) * _channels, 0.0f);
}

void ReducedPicture::Add(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count,
                         int pixelBytes) {
  if (y >= _rows.size() || step == 0 || _rows[y].count == 0) return;
  if (_inOrder) {
    AddInOrder(y, pixels, count, pixelBytes);
  } else {
    AddAcrossFirst(y, x, step, pixels, count, pixelBytes);
  }
}

void ReducedPicture::AddInOrder(uint32_t y, const uint8_t* pixels, uint32_t count, int pixelBytes) {
  const Spread& down = _rows[y];
  // The thumbnail rows above this row's are done with.
  for (; _firstOpen < down.first; ++_firstOpen) Close(_firstOpen);
  const int channels = _channels;
  const size_t length = static_cast<size_t>(std::min(count, _scaledWidth)) * channels;
  float* line = _line.data();
  if (pixelBytes == channels) {
    ToNumbers(line, pixels, length);
  } else {
    for (size_t i = 0, from = 0; i < length; i += channels, from += pixelBytes) {
      for (int c = 0; c < channels; ++c) line[i + c] = pixels[from + c];
    }
  }
  for (uint32_t t = 0; t < down.count; ++t) {
    AddWeighted(Sums(down.first + t), line, _rowWeights[down.weights + t], length);
  }
}

void ReducedPicture::AddAcrossFirst(uint32_t y, uint32_t x, uint32_t step, const uint8_t* pixels, uint32_t count,
                                    int pixelBytes) {
  const Spread& down = _rows[y];
  const int channels = _channels;
  count = std::min<uint32_t>(count, x < _columns.size() ? (_columns.size() - x + step - 1) / step : 0);
  uint32_t lineFrom = _width, lineTo = 0;
  if (channels == 1) {
    SpreadAcross<1>(&_columns[x], step, _columnWeights.data(), pixels, count, pixelBytes, _line.data(), &lineFrom,
                    &lineTo);
  } else {
    SpreadAcross<3>(&_columns[x], step, _columnWeights.data(), pixels, count, pixelBytes, _line.data(), &lineFrom,
                    &lineTo);
  }
  if (lineFrom >= lineTo) return;
  float* line = &_line[static_cast<size_t>(lineFrom) * channels];
  const size_t length = static_cast<size_t>(lineTo - lineFrom) * channels;
  for (uint32_t t = 0; t < down.count; ++t) {
    AddWeighted(Sums(down.first + t) + static_cast<size_t>(lineFrom) * channels, line,
                _rowWeights[down.weights + t], length);
  }
  std::fill(line, line + length, 0.0f);
}

void ReducedPicture::Finish() {
  for (; _firstOpen < _height; ++_firstOpen) Close(_firstOpen);
  _sums.Release();
  _line = std::vector<float>();
}
