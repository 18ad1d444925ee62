#include "MusicTranscoder/Layer3FrequencyDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MusicTranscoder/Layer3Huffman.h"
#include "app/media/MP3Frame.h"

// One granule of one channel as the side information describes it.
struct Layer3GranuleInfo {
  unsigned part23Length = 0;  // bits of scale factors and Huffman data
  unsigned bigValues = 0;
  unsigned globalGain = 0;
  unsigned scalefacCompress = 0;
  bool windowSwitching = false;
  unsigned blockType = 0;  // 0 normal, 1 start, 2 short, 3 stop
  bool mixedBlock = false;
  unsigned tableSelect[3] = {0, 0, 0};
  unsigned subblockGain[3] = {0, 0, 0};
  unsigned region0Count = 0;
  unsigned region1Count = 0;
  bool preflag = false;
  bool scalefacScale = false;
  unsigned count1Table = 0;

  bool ShortBlock() const { return windowSwitching && blockType == 2; }
};

struct Layer3Scalefactors {
  uint8_t longBands[22] = {};
  uint8_t shortBands[13][3] = {};
};

namespace {

constexpr int kVersionMpeg1 = 3;
constexpr int kLayer3 = 1;
constexpr int kModeJointStereo = 1;
constexpr int kModeMono = 3;
constexpr size_t kMaxMainDataBegin = 511;  // nine bits
// The largest free-format frame we look for a second header within: 640
// kbit/s at 32 kHz.
constexpr size_t kMaxFreeFrame = 2881;

// Scale factor band boundaries in lines, by sampling-rate index (44.1, 48,
// 32 kHz): 22 long bands, and 13 short bands of one window.
const uint16_t kLongBands[3][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
};
const uint16_t kShortBands[3][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
};

// Bits per scale factor of the low and the high bands, by scalefac_compress.
const uint8_t kScalefactorBits[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Added to the long-block scale factors when preflag is set.
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// The long bands that share a scfsi bit.
const uint8_t kScfsiBands[5] = {0, 6, 11, 16, 21};

constexpr int kMaxQuantised = 15 + 8191;  // the largest value table 31 can carry

// |v|^(4/3) for every value a stream can carry.
const float* PowerFourThirds() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kMaxQuantised + 1);
    for (int i = 0; i <= kMaxQuantised; ++i) t[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    return t;
  }();
  return table.data();
}

// 2^(q / 4) for the requantisation exponent q, which is a whole number of
// quarter steps.
double QuarterPower(int q) {
  static const double kFractions[4] = {1.0, 1.18920711500272106672, 1.41421356237309504880,
                                       1.68179283050742908606};
  return std::ldexp(kFractions[q & 3], q >> 2);
}

// The shares of the left and the right channel of an intensity position:
// tan(p pi / 12) / (1 + tan) and 1 / (1 + tan), written with sine and cosine
// so that position 6 (all left) needs no infinity.
void IntensityShares(unsigned position, float& left, float& right) {
  const double angle = position * M_PI / 12.0;
  const double s = std::sin(angle), c = std::cos(angle);
  left = static_cast<float>(s / (s + c));
  right = static_cast<float>(c / (s + c));
}

bool SameStream(uint32_t a, uint32_t b) {
  const MP3Frame x(a), y(b);
  return x.version == y.version && x.layer == y.layer && x.samplingRateIndex == y.samplingRateIndex;
}

int ChannelCount(const MP3Frame& frame) { return frame.channelMode == kModeMono ? 1 : 2; }

void ReadGranuleInfo(BitReader& bits, Layer3GranuleInfo& g) {
  g.part23Length = bits.Read(12);
  g.bigValues = bits.Read(9);
  g.globalGain = bits.Read(8);
  g.scalefacCompress = bits.Read(4);
  g.windowSwitching = bits.ReadBit() != 0;
  if (g.windowSwitching) {
    g.blockType = bits.Read(2);
    g.mixedBlock = bits.ReadBit() != 0;
    for (int r = 0; r < 2; ++r) g.tableSelect[r] = bits.Read(5);
    for (int w = 0; w < 3; ++w) g.subblockGain[w] = bits.Read(3);
    // With window switching the regions are implied: region 1 starts at
    // line 36 at every MPEG-1 rate and there is no region 2.
  } else {
    for (int r = 0; r < 3; ++r) g.tableSelect[r] = bits.Read(5);
    g.region0Count = bits.Read(4);
    g.region1Count = bits.Read(3);
  }
  g.preflag = bits.ReadBit() != 0;
  g.scalefacScale = bits.ReadBit() != 0;
  g.count1Table = bits.ReadBit();
}

// Mid/side to left/right over lines [from, to).
void MidSide(float* left, float* right, int from, int to) {
  const float kInverseRoot2 = static_cast<float>(M_SQRT1_2);
  for (int k = from; k < to; ++k) {
    const float m = left[k], s = right[k];
    left[k] = (m + s) * kInverseRoot2;
    right[k] = (m - s) * kInverseRoot2;
  }
}

// One band of the intensity region: a legal position splits the left
// channel's lines between both channels; position 7 and above carries none,
// and the band is coded like the lines below the region.
void IntensityBand(float* left, float* right, int from, int to, unsigned position, bool midSide) {
  if (position >= 7) {
    if (midSide) MidSide(left, right, from, to);
    return;
  }
  float l, r;
  IntensityShares(position, l, r);
  for (int k = from; k < to; ++k) {
    const float v = left[k];
    left[k] = v * l;
    right[k] = v * r;
  }
}

bool AnyNonZero(const float* lines, int from, int to) {
  for (int k = from; k < to; ++k)
    if (lines[k] != 0.0f) return true;
  return false;
}

// The scale factors of one granule and channel. In granule 1, `scfsi` (the
// channel's four flags) names the groups of long bands that keep granule
// 0's values; short blocks always carry their own.
bool ReadScalefactors(BitReader& bits, const Layer3GranuleInfo& g, const bool* scfsi, const Layer3Scalefactors& first,
                      Layer3Scalefactors& out) {
  const unsigned low = kScalefactorBits[0][g.scalefacCompress];
  const unsigned high = kScalefactorBits[1][g.scalefacCompress];
  if (g.ShortBlock()) {
    int sfb = 0;
    if (g.mixedBlock) {
      for (; sfb < 8; ++sfb) out.longBands[sfb] = static_cast<uint8_t>(bits.Read(low));
      sfb = 3;  // the short bands above the two long subbands
    }
    for (; sfb < 12; ++sfb)
      for (int w = 0; w < 3; ++w) out.shortBands[sfb][w] = static_cast<uint8_t>(bits.Read(sfb < 6 ? low : high));
  } else {
    for (int group = 0; group < 4; ++group) {
      for (int sfb = kScfsiBands[group]; sfb < kScfsiBands[group + 1]; ++sfb)
        out.longBands[sfb] = scfsi && scfsi[group] ? first.longBands[sfb]
                                                   : static_cast<uint8_t>(bits.Read(group < 2 ? low : high));
    }
  }
  return !bits.Failed();
}

// Huffman decoding of the big-values and count1 regions, then
// requantisation: sign(v) |v|^(4/3) 2^(gain / 4), the gain in quarter steps
// from the global gain, the sub-block gain and the scale factors. Short
// blocks stay in the coded order (band, window, frequency).
bool ReadLines(BitReader& bits, const Layer3GranuleInfo& g, int rateIndex, const Layer3Scalefactors& sf,
               float* lines) {
  if (g.bigValues > 288 || (g.windowSwitching && g.blockType == 0)) return false;
  for (int r = 0; r < 3; ++r)
    if (!Layer3Huffman::IsTable(g.tableSelect[r])) return false;
  const uint16_t* longBands = kLongBands[rateIndex];
  const uint16_t* shortBands = kShortBands[rateIndex];

  int values[Layer3FrequencyDecoder::kLines] = {};
  unsigned region1 = 36, region2 = 576;
  if (!g.windowSwitching) {
    region1 = longBands[std::min(g.region0Count + 1, 22u)];
    region2 = longBands[std::min(g.region0Count + g.region1Count + 2, 22u)];
  }
  const unsigned bigEnd = 2 * g.bigValues;
  for (unsigned i = 0; i < bigEnd; i += 2) {
    const unsigned table = g.tableSelect[i < region1 ? 0 : i < region2 ? 1 : 2];
    if (!Layer3Huffman::DecodePair(bits, table, values[i], values[i + 1])) return false;
  }
  // The count1 region runs to the end of the granule's bits; a quadruple
  // that would run past it is not part of the data.
  for (unsigned i = bigEnd; i + 4 <= 576 && bits.BitsLeft() > 0; i += 4) {
    int quad[4];
    if (!Layer3Huffman::DecodeQuad(bits, g.count1Table, quad)) break;
    std::copy(quad, quad + 4, values + i);
  }

  const float* power = PowerFourThirds();
  const int step = g.scalefacScale ? 4 : 2;  // a scale factor step is 2^-0.5 or 2^-1
  const int base = static_cast<int>(g.globalGain) - 210;
  auto scale = [&](int from, int to, int quarters) {
    const double factor = QuarterPower(quarters);
    for (int k = from; k < to; ++k) {
      const int v = values[k];
      if (v == 0) {
        lines[k] = 0.0f;
      } else {
        const double magnitude = power[v < 0 ? -v : v] * factor;
        lines[k] = static_cast<float>(v < 0 ? -magnitude : magnitude);
      }
    }
  };
  const int longEnd = !g.ShortBlock() ? 576 : g.mixedBlock ? 36 : 0;
  for (int sfb = 0; sfb < 22 && longBands[sfb] < longEnd; ++sfb) {
    const int boost = sf.longBands[sfb] + (g.preflag ? kPretab[sfb] : 0);
    scale(longBands[sfb], std::min<int>(longBands[sfb + 1], longEnd), base - step * boost);
  }
  if (g.ShortBlock()) {
    for (int sfb = g.mixedBlock ? 3 : 0; sfb < 13; ++sfb) {
      const int width = shortBands[sfb + 1] - shortBands[sfb];
      for (int w = 0; w < 3; ++w) {
        const int from = 3 * shortBands[sfb] + w * width;
        scale(from, from + width, base - 8 * static_cast<int>(g.subblockGain[w]) - step * sf.shortBands[sfb][w]);
      }
    }
  }
  return true;
}

// Joint stereo: mid/side for the lines below the intensity region (or all
// lines), intensity positions from the right channel's scale factors above
// the right channel's last non-zero band. The last band has no scale factor
// of its own and takes the one below it.
void JointStereo(float* left, float* right, unsigned modeExtension, const Layer3GranuleInfo& g,
                 const Layer3Scalefactors& sf, int rateIndex) {
  const bool midSide = (modeExtension & 2) != 0;
  const bool intensity = (modeExtension & 1) != 0;
  if (!intensity) {
    if (midSide) MidSide(left, right, 0, 576);
    return;
  }
  const uint16_t* longBands = kLongBands[rateIndex];
  const uint16_t* shortBands = kShortBands[rateIndex];

  // The long bands [0, bands): intensity from the band after the last one
  // holding a non-zero right line.
  auto longPart = [&](int bands) {
    int last = longBands[bands] - 1;
    while (last >= 0 && right[last] == 0.0f) --last;
    int start = 0;
    while (start < bands && longBands[start] <= last) ++start;
    if (midSide) MidSide(left, right, 0, longBands[start]);
    for (int sfb = start; sfb < bands; ++sfb)
      IntensityBand(left, right, longBands[sfb], longBands[sfb + 1], sf.longBands[sfb == 21 ? 20 : sfb], midSide);
  };
  if (!g.ShortBlock()) {
    longPart(22);
    return;
  }

  // Short blocks: a bound per window, found among bands 0 to 11, which
  // carry positions of their own. Band 12 always follows band 11's
  // position, whatever the right channel holds there: mpg123 decodes short
  // blocks so, and the reconstruction test holds us to it.
  const int firstShort = g.mixedBlock ? 3 : 0;
  int start[3];
  for (int w = 0; w < 3; ++w) {
    start[w] = firstShort;
    for (int sfb = 11; sfb >= firstShort; --sfb) {
      const int width = shortBands[sfb + 1] - shortBands[sfb];
      const int from = 3 * shortBands[sfb] + w * width;
      if (AnyNonZero(right, from, from + width)) {
        start[w] = sfb + 1;
        break;
      }
    }
  }
  if (g.mixedBlock) {
    // The long part joins the intensity region only when no window of the
    // short part holds right-channel lines.
    if (start[0] == 3 && start[1] == 3 && start[2] == 3)
      longPart(8);
    else if (midSide)
      MidSide(left, right, 0, 36);
  }
  for (int sfb = firstShort; sfb < 13; ++sfb) {
    const int width = shortBands[sfb + 1] - shortBands[sfb];
    for (int w = 0; w < 3; ++w) {
      const int from = 3 * shortBands[sfb] + w * width;
      if (sfb < start[w]) {
        if (midSide) MidSide(left, right, from, from + width);
      } else {
        IntensityBand(left, right, from, from + width, sf.shortBands[sfb == 12 ? 11 : sfb][w], midSide);
      }
    }
  }
}

// Short blocks from (band, window, frequency) order to (frequency, window):
// the three windows of a frequency side by side.
void Reorder(float* lines, const Layer3GranuleInfo& g, int rateIndex) {
  if (!g.ShortBlock()) return;
  const uint16_t* shortBands = kShortBands[rateIndex];
  float sorted[Layer3FrequencyDecoder::kLines];
  const int first = 3 * shortBands[g.mixedBlock ? 3 : 0];
  for (int sfb = g.mixedBlock ? 3 : 0; sfb < 13; ++sfb) {
    const int start = 3 * shortBands[sfb];
    const int width = shortBands[sfb + 1] - shortBands[sfb];
    for (int w = 0; w < 3; ++w)
      for (int j = 0; j < width; ++j) sorted[start + 3 * j + w] = lines[start + w * width + j];
  }
  std::copy(sorted + first, sorted + 576, lines + first);
}

// The butterflies between neighbouring subbands that undo the aliasing of
// the polyphase filter bank; long blocks only, and only between the two
// long subbands of a mixed block.
void ReduceAliasing(float* lines, const Layer3GranuleInfo& g) {
  if (g.ShortBlock() && !g.mixedBlock) return;
  static const struct Butterflies {
    float cs[8], ca[8];
    Butterflies() {
      static const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
      for (int i = 0; i < 8; ++i) {
        const double root = std::sqrt(1.0 + kC[i] * kC[i]);
        cs[i] = static_cast<float>(1.0 / root);
        ca[i] = static_cast<float>(kC[i] / root);
      }
    }
  } butterflies;
  const int boundaries = g.ShortBlock() ? 1 : 31;
  for (int sb = 1; sb <= boundaries; ++sb) {
    for (int i = 0; i < 8; ++i) {
      float& below = lines[18 * sb - 1 - i];
      float& above = lines[18 * sb + i];
      const float b = below, a = above;
      below = b * butterflies.cs[i] - a * butterflies.ca[i];
      above = a * butterflies.cs[i] + b * butterflies.ca[i];
    }
  }
}

}  // namespace

Layer3FrequencyDecoder::Layer3FrequencyDecoder() { std::memset(_lines, 0, sizeof _lines); }

Layer3FrequencyDecoder::~Layer3FrequencyDecoder() = default;

void Layer3FrequencyDecoder::Fail(const char* text) { _error = text; }

Layer3FrequencyDecoder::Result Layer3FrequencyDecoder::Decode(const uint8_t* input, size_t size) {
  if (!_error.empty()) return kError;
  if (size > 0) {
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_start));
    _start = 0;
    _buffer.insert(_buffer.end(), input, input + size);
  }
  for (;;) {
    size_t length = 0;
    const Found found = FindFrame(length);
    if (found == Found::kNeedMore) return kNeedMore;
    if (found == Found::kError) return kError;

    const uint8_t* frame = _buffer.data() + _start;
    const MP3Frame header(MP3Frame::HeaderAt(frame, length, 0));
    const int rate = static_cast<int>(header.getSampleRate());
    const int channels = ChannelCount(header);
    if (!_formatAnnounced || rate != _sampleRate || channels != _channels) {
      _formatAnnounced = true;
      _sampleRate = rate;
      _channels = channels;
      return kNewFormat;
    }
    if (header.version != kVersionMpeg1 || header.layer != kLayer3) {
      Fail("only MPEG-1 Layer III streams are supported");
      return kError;
    }
    const bool first = !_sawFrame;
    _sawFrame = true;
    if (first && IsEncoderInfoFrame(frame, length)) {
      _start += length;
      continue;
    }
    DecodeFrame(frame, length);
    _start += length;
    return kFrame;
  }
}

// Leaves the next whole frame at _start with its length, dropping tags and
// junk before it.
Layer3FrequencyDecoder::Found Layer3FrequencyDecoder::FindFrame(size_t& length) {
  for (;;) {
    if (_skip > 0) {
      const size_t drop = std::min(_skip, _buffer.size() - _start);
      _start += drop;
      _skip -= drop;
      if (_skip > 0) return Found::kNeedMore;
    }
    const size_t available = _buffer.size() - _start;
    if (_inSequence) {
      if (available < 4) return Found::kNeedMore;
      const uint32_t bits = MP3Frame::HeaderAt(_buffer.data(), _buffer.size(), _start);
      const MP3Frame header(bits);
      if (header.isValid() && header.bitRateIndex != 0 && SameStream(bits, _streamHeader)) {
        length = static_cast<size_t>(header.getFrameLength());
        return available < length ? Found::kNeedMore : Found::kFrame;
      }
      // Lost step: what follows has to be found again, and the reservoir
      // of the frames before no longer lines up with it.
      _inSequence = false;
      _reservoir.clear();
    }
    const Scan tag = SkipTag();
    if (tag == Scan::kNeedMore) return Found::kNeedMore;
    if (tag == Scan::kTag) continue;
    const Scan scan = Resync(length);
    if (scan == Scan::kTag) continue;
    if (scan == Scan::kNeedMore) return Found::kNeedMore;
    if (scan == Scan::kError) return Found::kError;
    _inSequence = true;
    if (_buffer.size() - _start >= length) return Found::kFrame;
  }
}

// An ID3v2 tag at _start: its ten-byte header gives the size that follows
// (seven bits a byte), plus a footer of ten when flagged.
Layer3FrequencyDecoder::Scan Layer3FrequencyDecoder::SkipTag() {
  const size_t available = _buffer.size() - _start;
  const uint8_t* p = _buffer.data() + _start;
  if (available < 3 || std::memcmp(p, "ID3", 3) != 0) return available < 3 ? Scan::kNeedMore : Scan::kNone;
  if (available < 10) return Scan::kNeedMore;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) {
    _start += 3;  // not a tag header after all
    return Scan::kTag;
  }
  const size_t size = static_cast<size_t>(p[6]) << 21 | static_cast<size_t>(p[7]) << 14 |
                      static_cast<size_t>(p[8]) << 7 | p[9];
  _skip = 10 + size + ((p[5] & 0x10) ? 10 : 0);
  return Scan::kTag;
}

// Looks for a frame header that another header of the same stream follows
// one frame later; junk before it is dropped. A tag on the way is left at
// _start for SkipTag.
Layer3FrequencyDecoder::Scan Layer3FrequencyDecoder::Resync(size_t& length) {
  const uint8_t* data = _buffer.data();
  const size_t size = _buffer.size();
  for (size_t p = _start; p + 4 <= size; ++p) {
    if (p > _start && std::memcmp(data + p, "ID3", 3) == 0) {
      _start = p;
      return Scan::kTag;
    }
    if (data[p] != 0xFF || (data[p + 1] & 0xE0) != 0xE0) continue;
    const uint32_t bits = MP3Frame::HeaderAt(data, size, p);
    const MP3Frame header(bits);
    if (!header.isValid()) continue;
    if (header.bitRateIndex == 0) {
      bool needMore = false;
      if (FreeFormatAt(p, needMore)) {
        Fail("free-format streams are not supported");
        return Scan::kError;
      }
      if (needMore) {
        _start = p;
        return Scan::kNeedMore;
      }
      continue;
    }
    const size_t frameLength = static_cast<size_t>(header.getFrameLength());
    if (p + frameLength + 4 > size) {
      _start = p;
      return Scan::kNeedMore;
    }
    const uint32_t next = MP3Frame::HeaderAt(data, size, p + frameLength);
    const MP3Frame nextHeader(next);
    if (nextHeader.isValid() && nextHeader.bitRateIndex != 0 && SameStream(bits, next)) {
      _start = p;
      _streamHeader = bits;
      length = frameLength;
      return Scan::kFrame;
    }
  }
  // The last three bytes may begin a header.
  if (size - _start > 3) _start = size - 3;
  return Scan::kNeedMore;
}

// A free-format header at `position` counts when the same header recurs at
// a steady distance (give or take the padding byte) twice.
bool Layer3FrequencyDecoder::FreeFormatAt(size_t position, bool& needMore) const {
  const uint8_t* data = _buffer.data();
  const size_t size = _buffer.size();
  const uint32_t key = MP3Frame::HeaderAt(data, size, position) >> 10;
  for (size_t distance = 4; distance <= kMaxFreeFrame; ++distance) {
    const size_t second = position + distance;
    if (second + 4 > size) {
      needMore = true;
      return false;
    }
    if (MP3Frame::HeaderAt(data, size, second) >> 10 != key) continue;
    for (size_t third = second + distance - 1; third <= second + distance + 1; ++third) {
      if (third + 4 > size) {
        needMore = true;
        return false;
      }
      if (MP3Frame::HeaderAt(data, size, third) >> 10 == key) return true;
    }
  }
  return false;
}

// The encoder's Xing, Info or VBRI frame carries the stream's length and
// table of contents in place of audio.
bool Layer3FrequencyDecoder::IsEncoderInfoFrame(const uint8_t* frame, size_t length) const {
  const MP3Frame header(MP3Frame::HeaderAt(frame, length, 0));
  const size_t sideInfo = 4 + (header.protection ? 0 : 2) + (ChannelCount(header) == 1 ? 17 : 32);
  if (length >= sideInfo + 4 &&
      (std::memcmp(frame + sideInfo, "Xing", 4) == 0 || std::memcmp(frame + sideInfo, "Info", 4) == 0))
    return true;
  return length >= 36 + 4 && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

void Layer3FrequencyDecoder::DecodeFrame(const uint8_t* frame, size_t length) {
  std::memset(_lines, 0, sizeof _lines);
  std::memset(_blockTypes, 0, sizeof _blockTypes);
  std::memset(_mixedBlocks, 0, sizeof _mixedBlocks);
  const MP3Frame header(MP3Frame::HeaderAt(frame, length, 0));
  const int channels = ChannelCount(header);
  const size_t sideStart = 4 + (header.protection ? 0 : 2);
  const size_t mainStart = sideStart + (channels == 1 ? 17 : 32);
  if (length < mainStart) return;  // too short to hold its side information

  BitReader side(frame, sideStart * 8, mainStart * 8);
  const size_t mainDataBegin = side.Read(9);
  side.Skip(channels == 1 ? 5 : 3);  // private bits
  bool scfsi[2][4] = {};
  for (int ch = 0; ch < channels; ++ch)
    for (int band = 0; band < 4; ++band) scfsi[ch][band] = side.ReadBit() != 0;
  Layer3GranuleInfo info[kGranules][2];
  for (int gr = 0; gr < kGranules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      ReadGranuleInfo(side, info[gr][ch]);
      if (info[gr][ch].windowSwitching) {
        _blockTypes[gr][ch] = static_cast<uint8_t>(info[gr][ch].blockType);
        _mixedBlocks[gr][ch] = info[gr][ch].mixedBlock;
      }
    }
  }

  // The frame's main data starts mainDataBegin bytes back in the main data
  // of the frames before.
  const bool reachable = mainDataBegin <= _reservoir.size();
  if (reachable) {
    _mainData.assign(_reservoir.end() - static_cast<std::ptrdiff_t>(mainDataBegin), _reservoir.end());
    _mainData.insert(_mainData.end(), frame + mainStart, frame + length);
  }
  _reservoir.insert(_reservoir.end(), frame + mainStart, frame + length);
  if (_reservoir.size() > kMaxMainDataBegin)
    _reservoir.erase(_reservoir.begin(),
                     _reservoir.end() - static_cast<std::ptrdiff_t>(kMaxMainDataBegin));
  if (!reachable) return;

  const int rateIndex = header.samplingRateIndex;
  const size_t mainBits = _mainData.size() * 8;
  size_t bit = 0;
  Layer3Scalefactors scalefactors[kGranules][2];
  for (int gr = 0; gr < kGranules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      const Layer3GranuleInfo& g = info[gr][ch];
      const size_t end = bit + g.part23Length;
      // Damaged data leaves the granule's lines of this channel silent.
      bool ok = end <= mainBits;
      if (ok) {
        BitReader bits(_mainData.data(), bit, end);
        ok = ReadScalefactors(bits, g, gr == 1 ? scfsi[ch] : nullptr, scalefactors[0][ch], scalefactors[gr][ch]) &&
             ReadLines(bits, g, rateIndex, scalefactors[gr][ch], _lines[gr][ch]);
      }
      if (!ok) std::memset(_lines[gr][ch], 0, sizeof _lines[gr][ch]);
      bit = end;
    }
    if (channels == 2 && header.channelMode == kModeJointStereo)
      JointStereo(_lines[gr][0], _lines[gr][1], header.modeExtension, info[gr][1], scalefactors[gr][1], rateIndex);
    for (int ch = 0; ch < channels; ++ch) {
      Reorder(_lines[gr][ch], info[gr][ch], rateIndex);
      ReduceAliasing(_lines[gr][ch], info[gr][ch]);
    }
  }
}
