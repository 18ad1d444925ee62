/*
 * Decodes Apple Lossless packets, one at a time, into interleaved PCM. Init copies the parsed
 * configuration and sizes per-frame work buffers from the frame length. Decode walks the packet's
 * elements. For each mono or pair element it reads the channel parameters, marks where the
 * shifted-out low bits are, and decodes adaptive Rice residuals into _predictor. It then runs the
 * adaptive linear predictor into _mixU or _mixV and writes the samples at the element's channel
 * slot through WriteMono or WriteStereo. Bit counts are checked before reads, so short or
 * malformed input gives kParamError, with some exits silencing the channels left unfilled.
 */
#include "MusicTranscoder/AppleLosslessDecoder.h"

#include <cstring>
#include <new>

namespace {

// Element tags are 3 bits. Mono, pair, data, fill and end elements are handled; kCce and kPce end
// the packet with an error.
enum ElementType { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

// Keeps the low `width` bits of x, sign-extended.
inline int32_t Wrap(uint32_t x, uint32_t width) {
  // Shifts left, then shifts right arithmetically; width must be 1 to 32. For example, width 4
  // turns 0xF into -1 and 0x7 into 7.
  const uint32_t shift = 32 - width;
  return static_cast<int32_t>(x << shift) >> shift;
}

// Returns 32 for zero, because __builtin_clz is undefined on 0.
inline uint32_t LeadingZeros(uint32_t x) { return x ? static_cast<uint32_t>(__builtin_clz(x)) : 32; }

inline int32_t Sign(int32_t x) { return (x > 0) - (x < 0); }
// Sign times difference, wrapping as the encoder's 32-bit arithmetic does: a
// difference of INT32_MIN (possible with crafted residuals) stays INT32_MIN.
inline int32_t WrappedProduct(int32_t sign, int32_t d) {
  // The multiply is done in unsigned arithmetic, so overflow wraps instead of being undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(sign) * static_cast<uint32_t>(d));
}

// Adaptive linear prediction from residuals r into s (which may be r), for
// 0 < n < 31 coefficients. N fixes n at compile time for the common orders
// (0: n taken from numCoefs). Arithmetic wraps at 32 bits as the encoder's
// does.
template <uint32_t N>
void PredictAdaptive(const int32_t* r, int32_t* s, uint32_t count, int16_t* a, uint32_t numCoefs, uint32_t width,
                     uint32_t denShift) {
  const uint32_t n = N ? N : numCoefs;
  // Half of 2^denShift, added before the shift to round; the mask keeps the shift amount in range
  // when denShift is 0.
  const uint32_t rounding = 1u << ((denShift - 1) & 31);
  // Warm-up: until n samples of history exist, each sample is the previous one plus its residual.
  for (uint32_t i = 1; i <= n && i < count; ++i)
    s[i] = Wrap(static_cast<uint32_t>(r[i]) + static_cast<uint32_t>(s[i - 1]), width);
  for (uint32_t i = n + 1; i < count; ++i) {
    // Prediction works on differences from the oldest sample in the window (top), so coefficient k
    // applies to s[i-1-k] - top.
    const int32_t top = s[i - n - 1];
    const int32_t* history = s + i - 1;  // history[-k] is s[i - 1 - k]
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k)
      sum += static_cast<uint32_t>(a[k]) * (static_cast<uint32_t>(history[-static_cast<int32_t>(k)]) -
                                            static_cast<uint32_t>(top));
    // sum is accumulated as uint32_t so that it wraps, and it is cast back to int32_t so the shift
    // is arithmetic.
    const int32_t predicted = static_cast<int32_t>(sum + rounding) >> denShift;
    s[i] = Wrap(static_cast<uint32_t>(r[i]) + static_cast<uint32_t>(top) + static_cast<uint32_t>(predicted), width);
    // Sign-sign adaptation: a positive residual steps each coefficient, from k = n-1 down, by the
    // sign of its difference. It also takes that scaled difference, weighted by n-k, off the
    // residual and stops once the residual is no longer positive.
    int32_t e = r[i];
    if (e > 0) {
      for (int32_t k = static_cast<int32_t>(n) - 1; k >= 0; --k) {
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(top) - static_cast<uint32_t>(history[-k]));
        const int32_t g = Sign(d);
        a[k] = static_cast<int16_t>(a[k] - g);
        e = static_cast<int32_t>(static_cast<uint32_t>(e) -
                                 static_cast<uint32_t>(n - k) * static_cast<uint32_t>(WrappedProduct(g, d) >> denShift));
        if (e <= 0) break;
      }
    } else if (e < 0) {
      // A negative residual is the mirror case: coefficients step the other way until the residual
      // is no longer negative.
      for (int32_t k = static_cast<int32_t>(n) - 1; k >= 0; --k) {
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(top) - static_cast<uint32_t>(history[-k]));
        const int32_t g = Sign(d);
        a[k] = static_cast<int16_t>(a[k] + g);
        e = static_cast<int32_t>(static_cast<uint32_t>(e) -
                                 static_cast<uint32_t>(n - k) * static_cast<uint32_t>(WrappedProduct(-g, d) >> denShift));
        if (e >= 0) break;
      }
    }
  }
}

// numCoefs 0 passes the residuals through as samples. numCoefs 31 is a plain running sum; it never
// touches the coefficients, so `a` may be null there. Other orders use adaptive prediction, with
// orders 4 and 8 given compile-time loop counts. s[0] is always the first residual.
void Predict(const int32_t* r, int32_t* s, uint32_t count, int16_t* a, uint32_t numCoefs, uint32_t width,
             uint32_t denShift) {
  if (count == 0) return;
  s[0] = r[0];
  if (numCoefs == 0) {
    // When decoding in place (s == r) there is nothing to copy.
    if (s != r) memcpy(s + 1, r + 1, (count - 1) * sizeof(int32_t));
    return;
  }
  if (numCoefs == 31) {
    for (uint32_t i = 1; i < count; ++i) s[i] = Wrap(static_cast<uint32_t>(r[i]) + static_cast<uint32_t>(s[i - 1]), width);
    return;
  }
  switch (numCoefs) {
    case 4: PredictAdaptive<4>(r, s, count, a, numCoefs, width, denShift); break;
    case 8: PredictAdaptive<8>(r, s, count, a, numCoefs, width, denShift); break;
    default: PredictAdaptive<0>(r, s, count, a, numCoefs, width, denShift); break;
  }
}

// Stores the low three bytes of v, least significant byte first.
inline void Put24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

AppleLosslessDecoder::AppleLosslessDecoder() = default;
AppleLosslessDecoder::~AppleLosslessDecoder() = default;

// If parsing fails, _bitDepth is reset to 0 and the buffers are left as they were. The work
// buffers are zero-filled and one frame long, and _shift is twice that to hold a pair's low bits.
// Allocation uses nothrow, so a failed allocation comes back as kMemFullError.
int32_t AppleLosslessDecoder::Init(const void* cookie, uint32_t size) {
  AppleLosslessConfig config;
  if (!config.Parse(cookie, size)) {
    _bitDepth = 0;
    return kParamError;
  }
  _frameLength = config.frameLength;
  _compatibleVersion = config.compatibleVersion;
  _bitDepth = config.bitDepth;
  _historyMultiplier = config.historyMultiplier;
  _initialHistory = config.initialHistory;
  _maxRiceParameter = config.maxRiceParameter;
  _numChannels = config.numChannels;
  _maxRun = config.maxRun;
  _maxFrameBytes = config.maxFrameBytes;
  _averageBitRate = config.averageBitRate;
  _sampleRate = config.sampleRate;

  _mixU.reset(new (std::nothrow) int32_t[_frameLength]());
  _mixV.reset(new (std::nothrow) int32_t[_frameLength]());
  _predictor.reset(new (std::nothrow) int32_t[_frameLength]());
  _shift.reset(new (std::nothrow) uint16_t[2 * static_cast<size_t>(_frameLength)]());
  if (!_mixU || !_mixV || !_predictor || !_shift) return kMemFullError;
  return 0;
}

bool AppleLosslessDecoder::ReadChannelParams(AppleLosslessBitBuffer* bits, ChannelParams& params) {
  // The 16 header bits are 4 + 4 + 3 + 5. The coefficients take 16 bits each and are checked all
  // at once; numCoefs has 5 bits, so it is at most 31 and fits coefs[32].
  if (bits->BitsLeft() < 16) return false;
  params.mode = bits->Read(4);
  params.denShift = bits->Read(4);
  params.factor = bits->Read(3);
  params.numCoefs = bits->Read(5);
  if (bits->BitsLeft() < 16ull * params.numCoefs) return false;
  for (uint32_t i = 0; i < params.numCoefs; ++i) params.coefs[i] = static_cast<int16_t>(bits->Read(16));
  return true;
}

int32_t AppleLosslessDecoder::DecodeResiduals(AppleLosslessBitBuffer* bits, int32_t* out, uint32_t count,
                                              uint32_t escapeWidth, uint32_t historyMultiplier) {
  // Adaptive Rice decoding: m is a running history that picks the parameter k for each value, and
  // a small m switches to a run of zeros. Reads go through a copy of the buffer, and bits advances
  // by the bits used only after all count values are decoded, so a failure leaves bits where it
  // was.
  const uint32_t kmax = _maxRiceParameter;
  // The largest mask at kmax, which caps the mask used for run lengths.
  const uint32_t wmax = (1u << kmax) - 1;
  uint32_t m = _initialHistory;
  uint32_t z = 0;
  uint32_t c = 0;
  AppleLosslessBitBuffer reader = *bits;
  const uint64_t total = reader.BitsLeft();
  uint64_t used = 0;

  // Reads one prefix-coded value: up to 8 leading ones, a stop bit and k
  // bits (all within one 32-bit look), or 9 ones and an escaped value.
  auto readCode = [&](uint32_t k, uint32_t mask, uint32_t escape, bool kOneIsPrefix, uint32_t& n) {
    // Peek may take zero bits past the packet end; the total-used checks below reject a code that
    // would need them.
    const uint32_t look = reader.Peek(32);
    const uint32_t ones = LeadingZeros(~look);
    // Nine or more leading ones mark an escape: the value follows as `escape` raw bits.
    if (ones >= 9) {
      if (total - used < 9 + escape) return false;
      reader.Advance(9);
      n = reader.Read(escape);
      used += 9 + escape;
      return true;
    }
    uint32_t consumed = ones + 1;
    // For value codes with k == 1, the value is just the count of ones.
    if (kOneIsPrefix && k == 1) {
      n = ones;
    } else {
      // v holds the k bits after the stop bit. If v >= 2, all k bits belong to the code and the
      // value is ones*mask + v-1; otherwise only k-1 bits are consumed. For example, k 3 with two
      // ones and bits 101 consumes 6 bits and gives 2*7 + 4 = 18.
      const uint32_t v = (look << consumed) >> (32 - k);
      consumed += v >= 2 ? k : k - 1;
      n = ones * mask + (v >= 2 ? v - 1 : 0);
    }
    if (total - used < consumed) return false;
    reader.Advance(consumed);
    used += consumed;
    return true;
  };

  while (c < count) {
    if (used >= total) return kParamError;
    // k is floor(log2((m>>9)+3)), capped at kmax. For example, m 10000 gives 19 + 3 = 22, so k is
    // 4.
    uint32_t k = 31 - LeadingZeros((m >> 9) + 3);
    if (k > kmax) k = kmax;
    const uint32_t mask = (1u << k) - 1;
    uint32_t n;
    if (!readCode(k, mask, escapeWidth, true, n)) return kParamError;
    // z adds 1 to the first value after a zero run. d folds to a signed value: an even d gives d/2
    // and an odd d gives -(d+1)/2, so d 4 gives 2 and d 5 gives -3.
    const uint64_t d = static_cast<uint64_t>(n) + z;
    const int64_t magnitude = static_cast<int64_t>((d + 1) / 2);
    out[c++] = static_cast<int32_t>((d & 1) ? -magnitude : magnitude);

    // Values above 65535 pin m at 65535. Otherwise m gains historyMultiplier times the value and
    // loses historyMultiplier/512 of itself.
    if (n > 65535) {
      m = 65535;
    } else {
      m = historyMultiplier * (n + z) + m - ((historyMultiplier * m) >> 9);
    }
    z = 0;
    // An m below 128 signals a zero run. The run must fit the samples left; a run of 65535 or more
    // clears z, and m restarts at 0.
    if (static_cast<uint64_t>(m) * 4 < 512 && c < count) {
      z = 1;
      // The run parameter comes from m: m 0 gives 32 - 24 + 0 = 8, and m 100 gives 25 - 24 + 1 =
      // 2.
      const uint32_t runK = LeadingZeros(m) - 24 + ((m + 16) >> 6);
      const uint32_t runMask = ((1u << runK) - 1) & wmax;
      uint32_t run;
      if (!readCode(runK, runMask, 16, false, run)) return kParamError;
      if (run > count - c) return kParamError;
      memset(out + c, 0, run * sizeof(int32_t));
      c += run;
      if (run >= 65535) z = 0;
      m = 0;
    }
  }
  bits->Advance(used);
  return 0;
}

int32_t AppleLosslessDecoder::DecodeChannel(AppleLosslessBitBuffer* bits, ChannelParams& params, int32_t* mix,
                                            uint32_t numSamples, uint32_t width) {
  // The 3-bit factor scales the configured multiplier in quarters; for example, 40 with factor 4
  // stays 40, and with factor 2 it becomes 20.
  const uint32_t multiplier = (static_cast<uint32_t>(_historyMultiplier) * params.factor) / 4;
  int32_t status = DecodeResiduals(bits, _predictor.get(), numSamples, width, multiplier);
  if (status != 0) return status;
  // A nonzero mode first integrates the residuals once in place, through the numCoefs 31 path,
  // before the adaptive predictor runs.
  if (params.mode != 0) Predict(_predictor.get(), _predictor.get(), numSamples, nullptr, 31, width, 0);
  Predict(_predictor.get(), mix, numSamples, params.coefs, params.numCoefs, width, params.denShift);
  return 0;
}

// Writes every numChannels-th slot from `channel` on. 16-bit samples are truncated. 20-bit samples
// are stored in 24 bits shifted up by 4. 24-bit and wider samples get their shifted-out low bytes
// back from _shift.
void AppleLosslessDecoder::WriteMono(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples,
                                     uint32_t bytesShifted) {
  const int32_t* u = _mixU.get();
  for (uint32_t i = 0, at = channel; i < numSamples; ++i, at += numChannels) {
    switch (_bitDepth) {
      case 16: reinterpret_cast<int16_t*>(out)[at] = static_cast<int16_t>(u[i]); break;
      case 20: Put24(out + 3 * static_cast<size_t>(at), static_cast<int32_t>(static_cast<uint32_t>(u[i]) << 4)); break;
      case 24: {
        uint32_t v = static_cast<uint32_t>(u[i]);
        if (bytesShifted) v = (v << (bytesShifted * 8)) | _shift[i];
        Put24(out + 3 * static_cast<size_t>(at), static_cast<int32_t>(v));
        break;
      }
      default: {
        uint32_t v = static_cast<uint32_t>(u[i]);
        if (bytesShifted) v = (v << (bytesShifted * 8)) | _shift[i];
        reinterpret_cast<int32_t*>(out)[at] = static_cast<int32_t>(v);
        break;
      }
    }
  }
}

// With a nonzero weight, the pair is unmixed as l = u + v - (mixWeight*v >> mixShift) and r = l -
// v, wrapping at 32 bits. For example, u 10, v 4, weight 1 and shift 1 give l 12 and r 8.
void AppleLosslessDecoder::WriteStereo(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples,
                                       int32_t mixShift, int32_t mixWeight, uint32_t bytesShifted) {
  const int32_t* u = _mixU.get();
  const int32_t* v = _mixV.get();
  for (uint32_t i = 0, at = channel; i < numSamples; ++i, at += numChannels) {
    uint32_t l, r;
    if (mixWeight != 0) {
      l = static_cast<uint32_t>(u[i]) + static_cast<uint32_t>(v[i]) -
          static_cast<uint32_t>((static_cast<int64_t>(mixWeight) * v[i]) >> mixShift);
      r = l - static_cast<uint32_t>(v[i]);
    } else {
      l = static_cast<uint32_t>(u[i]);
      r = static_cast<uint32_t>(v[i]);
    }
    switch (_bitDepth) {
      case 16:
        reinterpret_cast<int16_t*>(out)[at] = static_cast<int16_t>(l);
        reinterpret_cast<int16_t*>(out)[at + 1] = static_cast<int16_t>(r);
        break;
      case 20:
        Put24(out + 3 * static_cast<size_t>(at), static_cast<int32_t>(l << 4));
        Put24(out + 3 * static_cast<size_t>(at + 1), static_cast<int32_t>(r << 4));
        break;
      case 24:
        if (bytesShifted) {
          // A pair's low bits are interleaved: left at 2i and right at 2i+1.
          l = (l << (bytesShifted * 8)) | _shift[2 * i];
          r = (r << (bytesShifted * 8)) | _shift[2 * i + 1];
        }
        Put24(out + 3 * static_cast<size_t>(at), static_cast<int32_t>(l));
        Put24(out + 3 * static_cast<size_t>(at + 1), static_cast<int32_t>(r));
        break;
      default:
        // Low bits combine only with entries this packet filled.
        if (bytesShifted) {
          l = (l << (bytesShifted * 8)) | _shift[2 * i];
          r = (r << (bytesShifted * 8)) | _shift[2 * i + 1];
        }
        reinterpret_cast<int32_t*>(out)[at] = static_cast<int32_t>(l);
        reinterpret_cast<int32_t*>(out)[at + 1] = static_cast<int32_t>(r);
        break;
    }
  }
}

// Zeros every channel from `channel` to the last one, over numSamples frames, for the 16, 24 and
// 32-bit layouts.
void AppleLosslessDecoder::FillSilence(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples) {
  for (uint32_t c = channel; c < numChannels; ++c) {
    for (uint32_t i = 0, at = c; i < numSamples; ++i, at += numChannels) {
      switch (_bitDepth) {
        case 16: reinterpret_cast<int16_t*>(out)[at] = 0; break;
        case 24: Put24(out + 3 * static_cast<size_t>(at), 0); break;
        case 32: reinterpret_cast<int32_t*>(out)[at] = 0; break;
        default: break;
      }
    }
  }
}

int32_t AppleLosslessDecoder::Decode(AppleLosslessBitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples,
                                     uint32_t numChannels, uint32_t* outNumSamples) {
  if (!bits || !sampleBuffer || !outNumSamples || numChannels == 0) return kParamError;
  // Without a configuration, or with more channels or samples than it
  // sized the buffers for, decoding would write out of bounds.
  if (!_mixU || numChannels > _numChannels || numSamples > _frameLength) return kParamError;
  *outNumSamples = numSamples;
  // The next interleaved channel slot to fill; each element advances it by its channel count.
  uint32_t channel = 0;

  for (;;) {
    // Elements follow one another until the end tag; a packet that runs out of bits first is
    // malformed.
    if (bits->cur >= bits->end || bits->BitsLeft() < 3) return kParamError;
    const uint32_t tag = bits->Read(3);
    switch (tag) {
      case kSce:
      case kLfe:
      case kCpe: {
        const bool pair = tag == kCpe;
        // An element with no room left stops decoding: the remaining channels are silenced and the
        // packet counts as decoded.
        if (channel + (pair ? 2 : 1) > numChannels) {
          FillSilence(sampleBuffer, channel, numChannels, numSamples);
          return 0;
        }
        if (bits->BitsLeft() < 20) return kParamError;
        bits->Read(4);  // element instance tag
        // These twelve bits must be zero for the element to be accepted.
        if (bits->Read(12) != 0) return kParamError;
        const uint32_t partial = bits->Read(1);
        const uint32_t bytesShifted = bits->Read(2);
        const uint32_t escape = bits->Read(1);
        if (bytesShifted == 3) return kParamError;
        // A partial frame carries its own 32-bit sample count, read as two 16-bit halves; it may
        // not exceed the frame length.
        if (partial) {
          if (bits->BitsLeft() < 32) return kParamError;
          uint32_t count = bits->Read(16) << 16;
          count |= bits->Read(16);
          if (count > _frameLength) return kParamError;
          numSamples = count;
        }

        uint32_t shiftBytes = 0;
        int32_t mixShift = 0;
        int32_t mixWeight = 0;
        if (escape == 0) {
          shiftBytes = bytesShifted;
          // The width loses the shifted-out bytes and gains one bit for a pair. For example, a
          // 24-bit pair with bytesShifted 1 has width 24 - 8 + 1 = 17.
          const uint32_t width = _bitDepth - bytesShifted * 8 + (pair ? 1 : 0);
          // Every bit shifted out leaves nothing to predict: no encoder
          // writes that, and a width of 0 has no sign to extend.
          if (width == 0 || width > 32 || bits->BitsLeft() < 16) return kParamError;
          mixShift = static_cast<int32_t>(bits->Read(8));
          mixWeight = static_cast<int8_t>(bits->Read(8));
          // A mixShift over 31 would be an out-of-range shift in WriteStereo.
          if (pair && mixShift > 31) return kParamError;
          ChannelParams u, v;
          if (!ReadChannelParams(bits, u) || (pair && !ReadChannelParams(bits, v))) return kParamError;
          // The shifted-out low bits come before the residuals. A copy marks where they start,
          // bits skips past them, and they are read only once both channels have decoded.
          AppleLosslessBitBuffer shiftBits = *bits;
          // For example, 4096 samples with bytesShifted 1 in a pair take 4096 * 8 * 2 = 65536
          // bits.
          const uint64_t shiftBits64 = static_cast<uint64_t>(numSamples) * bytesShifted * 8 * (pair ? 2 : 1);
          if (bits->BitsLeft() < shiftBits64) return kParamError;
          bits->Advance(shiftBits64);
          int32_t status = DecodeChannel(bits, u, _mixU.get(), numSamples, width);
          if (status == 0 && pair) status = DecodeChannel(bits, v, _mixV.get(), numSamples, width);
          if (status != 0) return status;
          for (uint32_t i = 0; i < numSamples * (pair ? 2 : 1) && bytesShifted; ++i)
            _shift[i] = static_cast<uint16_t>(shiftBits.Read(bytesShifted * 8));
        } else {
          // Escaped elements hold raw samples at the full bit depth, u then v for each sample,
          // with no unmixing or low bits, since shiftBytes and mixWeight stay 0.
          const uint32_t width = _bitDepth;
          if (bits->BitsLeft() < static_cast<uint64_t>(numSamples) * width * (pair ? 2 : 1)) return kParamError;
          for (uint32_t i = 0; i < numSamples; ++i) {
            _mixU[i] = Wrap(bits->Read(width), width);
            if (pair) _mixV[i] = Wrap(bits->Read(width), width);
          }
        }
        if (pair) {
          WriteStereo(sampleBuffer, channel, numChannels, numSamples, mixShift, mixWeight, shiftBytes);
          channel += 2;
        } else {
          WriteMono(sampleBuffer, channel, numChannels, numSamples, shiftBytes);
          channel += 1;
        }
        *outNumSamples = numSamples;
        break;
      }
      case kDse: {
        // Data elements are skipped. They hold 4 bits, an align flag, and an 8-bit count that
        // grows by one more byte when it is 255 (255 then 10 gives 265), then the bytes after an
        // optional byte alignment.
        if (bits->BitsLeft() < 13) return kParamError;
        bits->Read(4);
        const uint32_t align = bits->Read(1);
        uint32_t count = bits->Read(8);
        if (count == 255) {
          if (bits->BitsLeft() < 8) return kParamError;
          count += bits->Read(8);
        }
        if (align) bits->ByteAlign();
        // Too few bytes left silences the remaining channels and fails the packet.
        if (bits->cur > bits->end || bits->BitsLeft() < count * 8ull) {
          FillSilence(sampleBuffer, channel, numChannels, numSamples);
          return kParamError;
        }
        bits->Advance(count * 8ull);
        break;
      }
      case kFil: {
        if (bits->BitsLeft() < 4) return kParamError;
        // The fill length is 4 bits, where 15 means 14 plus the next byte; for example, 15 then 3
        // gives 17 bytes.
        uint32_t count = bits->Read(4);
        if (count == 15) {
          if (bits->BitsLeft() < 8) return kParamError;
          count = 14 + bits->Read(8);
        }
        if (bits->BitsLeft() < count * 8ull) {
          FillSilence(sampleBuffer, channel, numChannels, numSamples);
          return kParamError;
        }
        bits->Advance(count * 8ull);
        break;
      }
      // These element types end the packet with an error and silence in the channels not yet
      // filled.
      case kCce:
      case kPce:
        FillSilence(sampleBuffer, channel, numChannels, numSamples);
        return kParamError;
      default:  // kEnd
        // The end tag leaves the reader aligned to a byte boundary.
        bits->ByteAlign();
        return 0;
    }
  }
}
