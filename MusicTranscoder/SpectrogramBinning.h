#ifndef BRELLOW_MUSICTRANSCODER_SPECTROGRAMBINNING_H
#define BRELLOW_MUSICTRANSCODER_SPECTROGRAMBINNING_H

#include <memory>

// Turns the 576 frequency lines of a granule into band energies: a
// magnitude per line, then overlapping triangular bands between the lower
// and the upper frequency, spaced linearly up to 1000 Hz and
// logarithmically above. The fingerprint's service recomputes the bands
// from the same lines, so every step keeps its single-precision order.
class SpectrogramBinning {
 public:
  static constexpr int kLines = 576;

  SpectrogramBinning();
  explicit SpectrogramBinning(bool mixedSpacing);
  SpectrogramBinning(int sampleRate, float lowerFrequency, float upperFrequency, int bandCount, float weightRatio,
                     bool mixedSpacing);
  virtual ~SpectrogramBinning();

  // Computes the band table from the settings; called once.
  void BuildBands();
  // A magnitude per line: each line with its quadrature estimated from its
  // neighbours, within groups of `groupSize` lines.
  void ComputeMagnitudes(const float* lines, int groupSize, float* magnitudes, float gain) const;
  // The bandCount band energies of the magnitudes.
  void ApplyBands(const float* magnitudes, float* bands) const;

  int BandCount() const { return bandCount; }
  int BandStart(int band) const { return bandStart[band]; }
  int BandCentre(int band) const { return bandCentre[band]; }
  int BandEnd(int band) const { return bandEnd[band]; }
  float BandNorm(int band) const { return bandNorm[band]; }
  float RiseOffset(int band) const { return riseOffset[band]; }
  float FallOffset(int band) const { return fallOffset[band]; }
  // The linear band width in lines and the phase of the logarithmic bands
  // that BuildBands settled on.
  float LinearWidth() const { return linearWidth; }
  float LogPhase() const { return logPhase; }
  int LinearBands() const { return linearBands; }

 private:
  void SetWeights(int band, float start, float end, float slopeStep);

  int sampleRate = 44100;
  float upperFrequency = 2000.0f;
  float lowerFrequency = 300.0f;
  int bandCount = 32;
  float weightRatio = 1.0f;
  bool mixedSpacing = true;
  std::unique_ptr<int[]> bandStart, bandCentre, bandEnd;
  std::unique_ptr<float[]> bandNorm, riseOffset, fallOffset;
  float linearWidth = 0.0f;
  float logPhase = 0.0f;
  int linearBands = 0;
};

#endif
