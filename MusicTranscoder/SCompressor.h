#ifndef BRELLOW_MUSICTRANSCODER_SCOMPRESSOR_H
#define BRELLOW_MUSICTRANSCODER_SCOMPRESSOR_H

#include <cstdint>
#include <vector>

// Encodes the 32 band energies of a granule in 40 bytes: the largest and
// the smallest value as little-endian IEEE 754 singles, then each value
// quantised to a byte between them.
class SCompressor {
 public:
  static constexpr int kBins = 32;
  static constexpr int kIntervals = 255;
  static constexpr int kEncodedSpectrumSize = 40;

  std::vector<uint8_t> Compress(const std::vector<float>& spectrum) const;
};

#endif
