// Layer III frequency lines: any bytes decode to frames or stop cleanly,
// feeding them in small blocks gives the same frames as feeding them at
// once, and every line is a finite number.
//
// The seeds are a few frames of LAME output of the tests' music signal
// (tests/transcoder/Mp3TestEncoder.h): mono; joint stereo with the
// intensity bit set on every frame; forced short blocks; an ID3v2 tag and
// the encoder's Info frame in front.
#include <cmath>
#include <cstdint>
#include <vector>

#include "MusicTranscoder/Layer3FrequencyDecoder.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Every decoded frame's lines (both granules, every channel), in order.
std::vector<float> Decode(const uint8_t* data, size_t size, size_t block) {
  std::vector<float> lines;
  Layer3FrequencyDecoder decoder;
  size_t offset = 0;
  do {
    const size_t n = size - offset < block ? size - offset : block;
    Layer3FrequencyDecoder::Result r = decoder.Decode(data + offset, n);
    offset += n;
    for (int guard = 0; r != Layer3FrequencyDecoder::kNeedMore && r != Layer3FrequencyDecoder::kError; ++guard) {
      FUZZ_CHECK(guard < 100000);  // every call consumes or asks for more
      if (r == Layer3FrequencyDecoder::kFrame) {
        for (int gr = 0; gr < Layer3FrequencyDecoder::kGranules; ++gr) {
          for (int ch = 0; ch < decoder.Channels(); ++ch) {
            const float* granule = decoder.Lines(gr, ch);
            for (int k = 0; k < Layer3FrequencyDecoder::kLines; ++k) {
              FUZZ_CHECK(std::isfinite(granule[k]));
              lines.push_back(granule[k]);
            }
          }
        }
      }
      r = decoder.Decode(nullptr, 0);
    }
    if (r == Layer3FrequencyDecoder::kError) break;
  } while (offset < size);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<float> whole = Decode(data, size, size);
  const std::vector<float> blockwise = Decode(data, size, 97);
  FUZZ_CHECK(whole == blockwise);
  return 0;
}
