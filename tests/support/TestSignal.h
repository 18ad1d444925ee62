#ifndef BRELLOW_TESTS_SUPPORT_TESTSIGNAL_H
#define BRELLOW_TESTS_SUPPORT_TESTSIGNAL_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace mediatest {

// The PCM that tests/fixtures/media/signal.py writes: interleaved 16-bit
// samples of a triangle tone with a little noise, or full-scale noise.
inline std::vector<int16_t> TestSignal(const std::string& kind, int channels, int frames) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(channels) * frames);
  uint32_t state = 12345;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      state = (state * 1103515245u + 12345u) & 0x7FFFFFFF;
      int value;
      if (kind == "tone") {
        const int period = 100 + 37 * c;
        const int t = std::abs(2 * (i % period) - period);
        value = t * 20000 / period - 10000 + static_cast<int>((state >> 16) % 201) - 100;
      } else {
        value = static_cast<int>((state >> 8) & 0xFFFF) - 32768;
      }
      out.push_back(static_cast<int16_t>(value));
    }
  }
  return out;
}

}  // namespace mediatest

#endif
