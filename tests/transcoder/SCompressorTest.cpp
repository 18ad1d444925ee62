/*
 * Checks that Compress packs a 32-value spectrum into 40 bytes: the maximum and the minimum as
 * little-endian floats at offsets 0 and 4, then one byte per band scaled from min..max onto 0..255
 * with rounding half up. Flat or non-positive spectra give every band 255. Inputs of another
 * length are logged, padded with zeros or cut to 32, and still give 40 bytes.
 */
#include "MusicTranscoder/SCompressor.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Rebuilds the float least significant byte first, so the check holds whatever the host's byte
// order; memcpy reinterprets the bits without pointer aliasing.
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  const uint32_t bits = static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                        static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

TEST(SCompressor, EncodesMaxMinAndQuantisedBands) {
  SCompressor compressor;
  const float s = 0.25f;
  std::vector<float> spectrum(32);
  // (i * 37) % 256 spreads the bands over 0..255, e.g. i = 7 gives 259 % 256 = 3; i = 0 already
  // gives the minimum 0.
  for (int i = 0; i < 32; ++i) spectrum[i] = static_cast<float>((i * 37) % 256) * s;
  // Pinning 0 and 255 * s makes the scale exactly s per step, so each byte is spectrum / s
  // rounded.
  spectrum[5] = 0.0f;
  spectrum[9] = 255.0f * s;
  // 100.49 * 0.25 = 25.1225, and 25.1225 / 0.25 + 0.5 = 100.99, which truncates to 100.
  spectrum[12] = 100.49f * s;  // rounds down
  spectrum[13] = 100.51f * s;  // rounds up
  const std::vector<uint8_t> out = compressor.Compress(spectrum);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(FloatAt(out, 0), 255.0f * s);
  EXPECT_EQ(FloatAt(out, 4), 0.0f);
  EXPECT_EQ(out[0], 0x00);  // 63.75f is 0x427F0000, least significant byte first
  EXPECT_EQ(out[3], 0x42);
  // The expected byte truncates value / s + 0.5, which is rounding half up.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[8 + i], static_cast<int>(spectrum[i] / s + 0.5f)) << i;
  EXPECT_EQ(out[8 + 12], 100);
  EXPECT_EQ(out[8 + 13], 101);
}

// Nothing to scale between: equal values, or none above 0, give 255s.
TEST(SCompressor, FlatOrNonPositiveSpectrumGivesAll255) {
  SCompressor compressor;
  std::vector<float> negative(32, -2.0f);
  negative[3] = -1.0f;
  negative[7] = -3.0f;
  for (const std::vector<float>& values : {std::vector<float>(32, 0.5f), std::vector<float>(32, 0.0f), negative}) {
    TraceCapture capture;
    const std::vector<uint8_t> out = compressor.Compress(values);
    ASSERT_EQ(out.size(), 40u);
    EXPECT_EQ(FloatAt(out, 0), *std::max_element(values.begin(), values.end()));
    EXPECT_EQ(FloatAt(out, 4), *std::min_element(values.begin(), values.end()));
    for (int i = 8; i < 40; ++i) EXPECT_EQ(out[i], 255);
    EXPECT_EQ(capture.Count("Assertion failure"), 0u);
  }
}

// Another length is logged and read as 32 values, missing ones as 0.
TEST(SCompressor, WrongLengthIsLoggedAndStillGives40Bytes) {
  ExpectedErrors expected("Assertion failure <spectrum.size() == kBins>");
  SCompressor compressor;
  TraceCapture capture;
  const std::vector<uint8_t> shortOut = compressor.Compress({2.0f, 1.0f});
  ASSERT_EQ(shortOut.size(), 40u);
  EXPECT_EQ(FloatAt(shortOut, 0), 2.0f);
  EXPECT_EQ(FloatAt(shortOut, 4), 0.0f);
  EXPECT_EQ(shortOut[8], 255);
  EXPECT_EQ(shortOut[9], 127);  // 1 / (2 / 255) is just under 127.5 in single precision
  EXPECT_EQ(shortOut[10], 0);
  EXPECT_EQ(compressor.Compress({}).size(), 40u);
  EXPECT_EQ(compressor.Compress(std::vector<float>(33, 1.0f)).size(), 40u);
  EXPECT_EQ(capture.Count("Assertion failure <spectrum.size() == kBins>"), 3u);
}
