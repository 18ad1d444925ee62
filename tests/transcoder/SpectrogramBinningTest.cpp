#include "MusicTranscoder/SpectrogramBinning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// The default table: 22 linear bands of 0.824323237 lines and 10
// logarithmic ones with phase 0.653121948, bit for bit.
TEST(SpectrogramBinning, DefaultBandTable) {
  SpectrogramBinning binning;
  binning.BuildBands();
  EXPECT_EQ(binning.LinearBands(), 22);
  EXPECT_EQ(Bits(binning.LinearWidth()), Bits(0.824323237f));
  EXPECT_EQ(Bits(binning.LogPhase()), Bits(0.653121948f));

  const struct {
    int band, start, centre, end;
  } bands[] = {{0, 8, 9, 10}, {1, 9, 10, 11}, {21, 26, 27, 27}, {22, 27, 27, 28}, {31, 45, 50, 54}};
  for (const auto& b : bands) {
    SCOPED_TRACE(b.band);
    EXPECT_EQ(binning.BandStart(b.band), b.start);
    EXPECT_EQ(binning.BandCentre(b.band), b.centre);
    EXPECT_EQ(binning.BandEnd(b.band), b.end);
  }
  for (int i = 0; i < binning.BandCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(binning.BandEnd(i), 575);
    EXPECT_LE(binning.BandStart(i), binning.BandCentre(i));
    EXPECT_LE(binning.BandCentre(i), binning.BandEnd(i));
    if (i > 0) {
      EXPECT_GE(binning.BandStart(i), binning.BandStart(i - 1));
    }
  }
}

// Each band's triangle of weights adds up to 1/576, so a flat spectrum of
// magnitude 1 gives every band 1/576.
TEST(SpectrogramBinning, FlatMagnitudesGiveEqualBands) {
  for (bool mixed : {true, false}) {
    SCOPED_TRACE(mixed);
    SpectrogramBinning binning(mixed);
    binning.BuildBands();
    float magnitudes[576];
    for (float& m : magnitudes) m = 1.0f;
    float bands[32];
    binning.ApplyBands(magnitudes, bands);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(bands[i] * 576.0f, 1.0f, 1e-4f) << i;
  }
}

// A magnitude joins each line with the quadrature its neighbours estimate,
// never across the edge of a group of 18 lines.
TEST(SpectrogramBinning, MagnitudesStayWithinTheirGroup) {
  SpectrogramBinning binning;
  float lines[576] = {};
  lines[17] = 3.0f;  // last line of group 0
  lines[20] = 4.0f;  // a middle line of group 1
  float magnitudes[576];
  binning.ComputeMagnitudes(lines, 18, magnitudes, 10.0f);
  EXPECT_FLOAT_EQ(magnitudes[16], 15.0f);  // sqrt((3 / 2)^2 + 0^2) * 10
  EXPECT_FLOAT_EQ(magnitudes[17], 30.0f);  // sqrt(3^2 + 0^2) * 10
  EXPECT_FLOAT_EQ(magnitudes[18], 0.0f);   // group 1 does not see line 17
  EXPECT_FLOAT_EQ(magnitudes[19], 20.0f);
  EXPECT_FLOAT_EQ(magnitudes[20], 40.0f);
  EXPECT_FLOAT_EQ(magnitudes[21], 20.0f);
  EXPECT_FLOAT_EQ(magnitudes[0], 0.0f);
}
