/*
 * Builds a table of overlapping triangular bands over the 576 lines once, then applies it to each
 * granule. BuildBands must run before ApplyBands or any band accessor, because it allocates the
 * six per-band arrays; it settles how many bands are linear, their width and the phase of the
 * logarithmic ones, and SetWeights turns each band's edges into a normalising factor and two
 * offsets. ComputeMagnitudes and ApplyBands only read that table.
 */
#include "MusicTranscoder/SpectrogramBinning.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The constants of the logarithmic spacing, fixed by their bit patterns so
// that no platform recomputes them differently: K, exp(K) - 1, 1 - exp(-K).
float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

const float kK = FromBits(0x3E351E4E);  // 0.176873416
const float kP = FromBits(0x3E461FA0);  // 0.193480015
const float kQ = FromBits(0x3E260140);  // 0.162114143

// Band ends are clamped to this line, so loops over a band stay inside the 576-line arrays.
constexpr int kLastLine = 575;

}  // namespace

SpectrogramBinning::SpectrogramBinning() = default;

SpectrogramBinning::SpectrogramBinning(bool mixed) : mixedSpacing(mixed) {}

SpectrogramBinning::SpectrogramBinning(int rate, float lower, float upper, int bands, float ratio, bool mixed)
    : sampleRate(rate),
      upperFrequency(upper),
      lowerFrequency(lower),
      bandCount(bands),
      weightRatio(ratio),
      mixedSpacing(mixed) {}

SpectrogramBinning::~SpectrogramBinning() = default;

void SpectrogramBinning::BuildBands() {
  const int n = bandCount;
  bandStart.reset(new int[n]);
  bandCentre.reset(new int[n]);
  bandEnd.reset(new int[n]);
  bandNorm.reset(new float[n]);
  riseOffset.reset(new float[n]);
  fallOffset.reset(new float[n]);

  // One line is taken as a whole number of Hz: 38 at 44100 Hz.
  const float d = static_cast<float>(sampleRate / 1152);
  // Frequencies become line units: with the defaults lo is about 7.89, hi about 52.63 and w about
  // 2.63, so the mixed limit s is about 26.3, the line of 1000 Hz.
  const float lo = lowerFrequency / d;
  const float hi = upperFrequency / d;
  float w = 100.0f / d;
  const float s = mixedSpacing ? 10.0f * w : hi;

  int linear;
  float g;
  // All bands are linear, as also when mixed spacing is off: n triangles of width 2w, each
  // starting at the previous centre, span lo to hi, which with the defaults gives a w of about
  // 1.36.
  if (!(s < hi)) {
    linear = n;
    w = (hi - lo) / static_cast<float>(n + 1);
    g = 1.0f;
  } else if (!(lo < s)) {
    linear = 0;
    w = (hi - lo) * kQ / (expf(static_cast<float>(n) * kK) - 1.0f);
    g = 1.0f;
  } else {
    // Shrink the linear step until the logarithmic bands that follow it
    // end at the upper frequency.
    const float a = s - lo;
    const float b = hi - lo;
    float x = a / w;
    float whole = floorf(x);
    for (;;) {
      const float e = expf(((1.0f + whole) - x) * kK) * w;
      const float r = ((logf(kP * (b - (whole + 1.0f) * w) / e + 1.0f) / kK) - 0.5f + whole) / static_cast<float>(n);
      // Each pass scales w by r and recounts the linear bands; the loop ends once r is within 1%
      // of 1, keeping the whole count of linear bands and the fraction g that starts the
      // logarithmic phase.
      w = w * r;
      x = a / w;
      const float next = floorf(x);
      if (static_cast<double>(r) > 1.01 || static_cast<double>(r) < 0.99) {
        whole = next;
        continue;
      }
      linear = static_cast<int>(next);
      g = (next + 1.0f) - x;
      break;
    }
  }
  linearWidth = w;
  logPhase = g;
  linearBands = linear;

  // Above a weight ratio of 1, lower bands are scaled down: with ratio 2 and 32 bands the step is
  // 1/64, so band 0 gets factor 0.5 and band 31 about 0.98.
  const float slopeStep = weightRatio > 1.0f ? (1.0f - 1.0f / weightRatio) / static_cast<float>(n) : 0.0f;

  float t = 0.0f;
  for (int i = 0; i < linear; ++i) {
    t = static_cast<float>(i) * w + lo;
    const float e = 2.0f * w + t;
    bandStart[i] = static_cast<int>(ceilf(t));
    bandCentre[i] = static_cast<int>(ceilf(w + t));
    bandEnd[i] = static_cast<int>(floorf(e) + 1.0f);
    if ((i == 0 || i == n - 1) && bandStart[i] <= 0) bandStart[i] = 1;
    if (bandEnd[i] > kLastLine) bandEnd[i] = kLastLine;
    SetWeights(i, t, e, slopeStep);
  }
  // Where the first logarithmic band starts: the centre of the last linear band, or one width
  // below lo when there are none.
  float o = linear > 0 ? t + w : lo - w;

  for (int i = linear; i < n; ++i) {
    const int j = i - linear;
    const float e2 = expf((static_cast<float>(j) + g) * kK) * w;
    float start, end;
    // A band narrower than the linear ones is widened to 2w around its own centre.
    if (w > e2) {
      const float c = ((2.0f * e2 + o) + o) * 0.5f;
      start = c - w;
      end = c + w;
    } else {
      start = o;
      end = 2.0f * e2 + o;
    }
    // Each band starts at the previous one's centre, so neighbours overlap by half.
    o = o + e2;
    bandStart[i] = static_cast<int>(ceilf(start));
    if (bandStart[i] <= 0) bandStart[i] = 1;
    bandCentre[i] = static_cast<int>(ceilf(e2 + start));
    bandEnd[i] = static_cast<int>(floorf(end) + 1.0f);
    if (bandEnd[i] > kLastLine) bandEnd[i] = kLastLine;
    SetWeights(i, start, end, slopeStep);
  }
}

// The triangle's weights over the band's lines add up to 1/576.
void SpectrogramBinning::SetWeights(int band, float start, float end, float slopeStep) {
  // Line k weighs k - start up to the centre and end - k after it; ApplyBands rebuilds these
  // weights from bandNorm and the two offsets.
  float sum = 0.0f;
  for (int k = bandStart[band]; k < bandCentre[band]; ++k) sum += static_cast<float>(k) - start;
  for (int k = bandCentre[band]; k < bandEnd[band]; ++k) sum += end - static_cast<float>(k);
  bandNorm[band] = 1.0f / (sum * 576.0f);
  // Applied after normalising, so with a ratio above 1 a band's weights sum to less.
  if (slopeStep > 0.0f) bandNorm[band] = bandNorm[band] * (1.0f - static_cast<float>(bandCount - band) * slopeStep);
  riseOffset[band] = -bandNorm[band] * start;
  fallOffset[band] = end * bandNorm[band];
}

void SpectrogramBinning::ComputeMagnitudes(const float* lines, int groupSize, float* magnitudes, float gain) const {
  if (groupSize < 2) return;
  const double g = gain;
  for (int b = 0; b + groupSize <= kLines; b += groupSize) {
    const double first = lines[b], second = lines[b + 1];
    magnitudes[b] = static_cast<float>(std::sqrt(first * first + second * second) * g);
    // An inner line's quadrature is half the difference of its neighbours; a group's first and
    // last lines pair with their one neighbour instead.
    for (int k = b + 1; k <= b + groupSize - 2; ++k) {
      const float d = lines[k + 1] - lines[k - 1];
      const double half = static_cast<double>(d) * 0.5;
      const double line = lines[k];
      magnitudes[k] = static_cast<float>(std::sqrt(half * half + line * line) * g);
    }
    const int last = b + groupSize - 1;
    const double end = lines[last], before = lines[last - 1];
    magnitudes[last] = static_cast<float>(std::sqrt(end * end + before * before) * g);
  }
}

void SpectrogramBinning::ApplyBands(const float* magnitudes, float* bands) const {
  // Lines outside band 0's start to the last band's end stay 0.
  float a[kLines] = {};
  for (int k = bandStart[0]; k < bandEnd[bandCount - 1]; ++k) a[k] = sqrtf(magnitudes[k] * magnitudes[k]);
  for (int j = 0; j < bandCount; ++j) {
    double sum = 0.0;
    for (int k = bandStart[j]; k < bandCentre[j]; ++k) {
      const float term = (static_cast<float>(k) * bandNorm[j] + riseOffset[j]) * a[k];
      sum += term;
    }
    const int fallFrom = bandStart[j] > bandCentre[j] ? bandStart[j] : bandCentre[j];
    for (int k = fallFrom; k < bandEnd[j]; ++k) {
      const float term = (static_cast<float>(k) * -bandNorm[j] + fallOffset[j]) * a[k];
      sum += term;
    }
    bands[j] = static_cast<float>(sum);
  }
}
