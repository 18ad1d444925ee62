#include "app/media/JpegWorkCount.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/media/JpegPicture.h"
#include "app/media/PictureBudget.h"
#include "app/media/ReducedPicture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TraceCapture.h"

using namespace picturetest;

namespace {

// `jpeg` decoded whole by libjpeg, its work counted or not: the pixels, or
// none when libjpeg gives up.
Bytes Decoded(const Bytes& jpeg, bool counted) {
  PictureBudget budget(size_t{1} << 40, 0);  // never all spent
  std::optional<JpegWorkCount> count;
  const auto countWork = [&](jpeg_decompress_struct& info) {
    count.emplace(info, budget,
                  [](j_decompress_ptr info) { (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info)); });
  };
  return DecodeJpeg(jpeg, counted ? std::function<void(jpeg_decompress_struct&)>(countWork) : nullptr).data;
}

// `jpeg` with the point transform of each scan set to `al`: the data of
// first scans without one then decode as values shifted left by `al` bits
// as they are stored, those past 16 bits losing their high bits.
Bytes WithPointTransform(const Bytes& jpeg, int al) {
  Bytes out = jpeg;
  // An arithmetic coder stuffs a zero after each 0xFF of its data: only a
  // scan's header starts 0xFF 0xDA.
  for (size_t i = 0; i + 3 < out.size(); ++i) {
    if (out[i] != 0xFF || out[i + 1] != 0xDA) continue;
    const size_t length = static_cast<size_t>(out[i + 2] << 8 | out[i + 3]);
    out[i + 2 + length - 1] = static_cast<uint8_t>(al);
  }
  return out;
}

bool Shrunk(const Bytes& jpeg) {
  ReducedPicture picture;
  int orientation = 1;
  return DecodeJpegPicture(jpeg.data(), jpeg.size(), 1024, picture, &orientation);
}

}  // namespace

// The count decodes an arithmetic-coded scan's values through blocks of
// its own, without the point transform, and stores them as libjpeg would:
// every picture decodes to the very pixels libjpeg gives it, damaged ones
// and those whose values the point transform cuts down included.
TEST(JpegWorkCount, CountedDecodingGivesLibjpegsPixels) {
  const Pixels photo = Photo(203, 157, 3, {180, 100, 60}, 60);
  JpegOptions progressive;
  progressive.progressive = progressive.arithmetic = true;
  JpegOptions restarts = progressive;
  restarts.restartInterval = 3;
  JpegOptions sequential;
  sequential.arithmetic = true;
  JpegOptions cmyk = sequential;
  cmyk.cmyk = true;
  JpegOptions cmykProgressive = progressive;
  cmykProgressive.cmyk = true;
  // Each value of the largest magnitude, the scans' point transform set
  // afterwards: shifted as they are stored, differences and values lose
  // their high bits, or all of them.
  JpegOptions dcFirst;
  dcFirst.arithmetic = true;
  dcFirst.scans = {{{0}, 0, 0, 0, 0}};
  JpegOptions acFirst = dcFirst;
  acFirst.scans.push_back({{0}, 1, 63, 0, 0});
  JpegOptions refined = dcFirst;
  refined.scans = {{{0}, 0, 0, 0, 1}, {{0}, 1, 63, 0, 2}, {{0}, 0, 0, 1, 0}, {{0}, 1, 63, 2, 1}, {{0}, 1, 63, 1, 0}};
  const Blocks largest{-16384, 16384, -32768, 1};
  Bytes damaged = Jpeg(photo, progressive);
  for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 40; ++i) damaged[i] = static_cast<uint8_t>(i * 37);
  const struct {
    const char* name;
    Bytes jpeg;
  } cases[] = {
      {"progressive", Jpeg(photo, progressive)},
      {"progressive, restarting every 3 MCUs", Jpeg(photo, restarts)},
      {"sequential", Jpeg(photo, sequential)},
      {"sequential CMYK", Jpeg(photo, cmyk)},
      {"sequential, its scan claiming a point transform, which it has not",
       WithPointTransform(Jpeg(photo, sequential), 3)},
      {"progressive CMYK", Jpeg(photo, cmykProgressive)},
      {"grey progressive, refining bit by bit", Jpeg(Photo(203, 157, 1, {120}, 60), refined)},
      {"progressive, damaged", damaged},
      {"progressive, cut short", Bytes(damaged.begin(), damaged.begin() + 3000)},
      {"DC differences of 2^15 shifted by 2", WithPointTransform(JpegOfBlocks(64, 48, 1, largest, dcFirst), 2)},
      {"AC values of 2^15 shifted by 1", WithPointTransform(JpegOfBlocks(64, 48, 1, largest, acFirst), 1)},
      {"AC values of 2^15 shifted by 3", WithPointTransform(JpegOfBlocks(64, 48, 1, largest, acFirst), 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes plain = Decoded(c.jpeg, false);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(Decoded(c.jpeg, true) == plain);
  }
}

// An arithmetic-coded scan costs its decisions, which its bytes do not
// bound: a value of the largest magnitude costs 33 decisions where a zero
// costs 1, for next to no bits once the decoder's contexts have adapted.
// A hundred scans of DC differences of 2^15 are refused where as many of
// no differences are decoded, and so are they once a point transform cuts
// their differences down to nothing as they are stored, and AC values to
// zeros.
TEST(JpegWorkCount, ArithmeticCodedScansCostTheirDecisions) {
  ExpectedErrors expected("asks too much work");
  JpegOptions dcFirst;
  dcFirst.arithmetic = true;
  dcFirst.scans = {{{0}, 0, 0, 0, 0}};
  JpegOptions acFirst = dcFirst;
  acFirst.scans.push_back({{0}, 1, 63, 0, 0});
  const Bytes dcScans = RepeatLastScan(JpegOfBlocks(512, 512, 1, {-16384, 16384, 0, 1}, dcFirst), 99);
  const Bytes lastValues = RepeatLastScan(JpegOfBlocks(512, 512, 1, {0, 0, -32768, 63}, acFirst), 99);
  ASSERT_LT(dcScans.size(), 20000u);
  EXPECT_TRUE(Shrunk(RepeatLastScan(JpegOfBlocks(512, 512, 1, Blocks::kFlat, dcFirst), 99)));
  const struct {
    const char* name;
    Bytes jpeg;
  } refused[] = {
      {"DC differences of 2^15", dcScans},
      {"DC differences of 2^15 shifted to nothing", WithPointTransform(dcScans, 2)},
      {"last values of 2^15 shifted to zeros", WithPointTransform(lastValues, 2)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    EXPECT_FALSE(Shrunk(c.jpeg));
    EXPECT_EQ(capture.Count("asks too much work of its"), 1u);
  }
}
