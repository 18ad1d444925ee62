// The Apple Lossless decoder with its configuration. Input: one byte n, the
// n-byte configuration (24 bytes, possibly behind "frma" and "alac" box
// headers, as a file's sample entry gives it), then packets, each behind a
// two-byte big-endian length. Every packet is decoded from a buffer of its
// own size into the output buffer every caller hands over, so a read or
// write outside either is caught.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MusicTranscoder/AppleLosslessDecoder.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cookieSize = std::min<size_t>(data[0], size - 1);
  const std::vector<uint8_t> cookie(data + 1, data + 1 + cookieSize);
  AppleLosslessDecoder decoder;
  if (decoder.Init(cookie.data(), static_cast<uint32_t>(cookie.size())) != 0) return 0;

  // Made once: a fresh quarter megabyte per input would cost more than the
  // decoding. Its end is still guarded.
  static std::vector<uint8_t> out(AppleLosslessDecoder::kOutputBufferBytes);
  size_t at = 1 + cookieSize;
  while (at < size) {
    size_t length = size - at;
    if (length >= 2) {
      length = std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], length - 2);
      at += 2;
    }
    std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    AppleLosslessBitBuffer bits;
    bits.Init(packet.data(), static_cast<uint32_t>(packet.size()));
    uint32_t frames = 0;
    const int32_t status =
        decoder.Decode(&bits, out.data(), decoder.GetFrameLength(), decoder.GetNumChannels(), &frames);
    if (status == 0) FUZZ_CHECK(frames <= decoder.GetFrameLength());
  }
  return 0;
}
