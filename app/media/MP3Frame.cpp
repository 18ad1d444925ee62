/*
 * Turns the four header bytes of an MPEG audio frame into its bit fields, and derives the sample
 * rate, bit rate, frame length in bytes and duration from them. HeaderAt reads the bytes
 * big-endian, the constructor slices them, and isValid rejects the reserved codes that the getters
 * would otherwise look up.
 */
#include "app/media/MP3Frame.h"

#include "Shared/QelBase/QelByteReader.h"
#include "Shared/QelBase/QelTrace.h"

namespace {

// Codes as the header stores them. The layer code runs opposite to the layer number.
constexpr int kVersionMpeg1 = 3;
constexpr int kVersionReserved = 1;
constexpr int kLayer1 = 3;
constexpr int kLayer3 = 1;

// kbit/s by bit-rate index: MPEG-1 Layers I, II, III; then MPEG-2 (and 2.5)
// Layer I and Layers II/III.
const uint16_t kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

}  // namespace

uint32_t MP3Frame::HeaderAt(const uint8_t* data, size_t size, size_t position) {
  QelByteReader reader(data, size);
  reader.Seek(position);
  return reader.U32Be();
}

// Shifting by 21 leaves the top 11 bits, which isValid requires to be all ones (2047).
MP3Frame::MP3Frame(uint32_t header)
    : sync(static_cast<uint16_t>(header >> 21)),
      version(static_cast<uint16_t>((header >> 19) & 3)),
      layer(static_cast<uint16_t>((header >> 17) & 3)),
      protection(static_cast<uint16_t>((header >> 16) & 1)),
      bitRateIndex(static_cast<uint16_t>((header >> 12) & 15)),
      samplingRateIndex(static_cast<uint16_t>((header >> 10) & 3)),
      padding(static_cast<uint16_t>((header >> 9) & 1)),
      privateBit(static_cast<uint16_t>((header >> 8) & 1)),
      channelMode(static_cast<uint16_t>((header >> 6) & 3)),
      modeExtension(static_cast<uint16_t>((header >> 4) & 3)),
      copyright(static_cast<uint16_t>((header >> 3) & 1)),
      original(static_cast<uint16_t>((header >> 2) & 1)),
      emphasis(static_cast<uint16_t>(header & 3)) {}

bool MP3Frame::isValid() const {
  return sync == 2047 && version != kVersionReserved && layer != 0 && samplingRateIndex != 3 && bitRateIndex != 15 &&
         emphasis != 2;
}

uint64_t MP3Frame::getSampleRate() const {
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  if (samplingRateIndex > 2) return 0;
  switch (version) {
    case kVersionMpeg1: return kRates[samplingRateIndex];
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 (code 0) quarters it: index 1 gives 48000, 24000
    // or 12000.
    case 2: return kRates[samplingRateIndex] / 2;
    case 0: return kRates[samplingRateIndex] / 4;
    default: QEL_ASSERT(false); return 0;
  }
}

uint32_t MP3Frame::getBitRate() const {
  if (bitRateIndex > 14 || layer == 0) return 0;
  int row;
  if (version == kVersionMpeg1)
    row = 3 - layer;  // Layer I row 0, II row 1, III row 2
  else
    row = layer == kLayer1 ? 3 : 4;
  return kBitRates[row][bitRateIndex];
}

// Layer III of MPEG-2 and 2.5 carries 576 samples per frame, half of
// MPEG-1's, so both its length and its duration are half as long.
int64_t MP3Frame::getFrameLength() const {
  const uint64_t rate = getSampleRate();
  if (rate == 0) return 0;
  // Index 0 (free format) gives 0 here, so the length is only the padding.
  const int64_t bits = static_cast<int64_t>(getBitRate()) * 1000;
  if (layer == kLayer1) return bits * 48 / static_cast<int64_t>(rate) + (padding ? 4 : 0);
  const int64_t coefficient = (layer == kLayer3 && version != kVersionMpeg1) ? 72 : 144;
  return bits * coefficient / static_cast<int64_t>(rate) + (padding ? 1 : 0);
}

double MP3Frame::getFrameDurationMs() const {
  const uint64_t rate = getSampleRate();
  if (rate == 0) return -1.0;
  // 384 samples, scaled by 1000 to milliseconds. With 1152 samples at 44100 Hz, a frame lasts
  // about 26.12 ms.
  if (layer == kLayer1) return 384000.0 / static_cast<double>(rate);
  const double samples = (layer == kLayer3 && version != kVersionMpeg1) ? 576000.0 : 1152000.0;
  return samples / static_cast<double>(rate);
}
