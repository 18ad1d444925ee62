/*
 * Packs a 32-value spectrum into 40 bytes: its maximum and minimum as 4-byte floats, then one byte
 * per value on a 255-step scale between them.
 */
#include "MusicTranscoder/SCompressor.h"

#include <cstring>

#include "Shared/QelBase/QelTrace.h"

namespace {

// The byte order is fixed by shifting the bit pattern, not by the host's memory layout.
void AppendFloat(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> SCompressor::Compress(const std::vector<float>& spectrum) const {
  QEL_ASSERT(spectrum.size() == kBins);
  // A spectrum of another length is read as exactly 32 values, missing ones
  // as 0, so that no value is read from beyond it.
  float values[kBins] = {};
  for (size_t i = 0; i < spectrum.size() && i < kBins; ++i) values[i] = spectrum[i];

  float max = values[0], min = values[0];
  for (int i = 1; i < kBins; ++i) {
    const float v = values[i];
    max = v > max ? v : max;
    min = v < min ? v : min;
  }
  std::vector<uint8_t> out;
  out.reserve(kEncodedSpectrumSize);
  AppendFloat(out, max);
  AppendFloat(out, min);

  const float step = (max - min) / static_cast<float>(kIntervals);
  for (int i = 0; i < kBins; ++i) {
    // When max is at or below 0, or all values are equal so the step is 0, every byte is 255 and
    // nothing is divided by zero.
    if (max > 0.0f && step > 0.0f) {
      // Rounds to nearest: min 0 and max 2.55 give a step of 0.01, so 1.004 becomes 100.9 and then
      // 100.
      int quantized = static_cast<int>((values[i] - min) / step + 0.5f);
      QEL_ASSERT(quantized >= 0);
      QEL_ASSERT(quantized <= kIntervals);
      if (quantized < 0) quantized = 0;
      if (quantized > kIntervals) quantized = kIntervals;
      out.push_back(static_cast<uint8_t>(quantized));
    } else {
      out.push_back(kIntervals);
    }
  }
  return out;
}
