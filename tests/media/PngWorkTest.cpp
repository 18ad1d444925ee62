#include "app/media/PngWork.h"

#include <gtest/gtest.h>
#include <png.h>

#include "app/media/PngPicture.h"
#include "app/media/ReducedPicture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TraceCapture.h"

using namespace picturetest;

namespace {

constexpr char kTooMuchWork[] = "asks too much work of its";

// Whether the header of a PNG of a few bytes claiming `side` x `side`
// pixels of this kind lets it be decoded: the work it asks is known from
// its header alone, and its data then ends early.
bool LetThrough(uint32_t side, int depth, int colourType, bool interlaced) {
  const Bytes png = ClaimingSize(PngOfFilteredRows(16, 16, depth, colourType, interlaced, 0, {0}), side, side);
  TraceCapture capture;
  ReducedPicture picture;
  EXPECT_FALSE(DecodePngPicture(png.data(), png.size(), 1024, picture));
  return capture.Count(kTooMuchWork) == 0;
}

}  // namespace

// Flat art of every kind, exported as large as covers come (40 million
// pixels), deflates to a few hundred KB or less: its frame is paid whole,
// whatever its bytes. A frame of the dearest kind far larger than any
// cover asks more than a few bytes pay for.
TEST(PngWork, FlatArtOfFortyMillionPixelsOfEveryKindIsLetThrough) {
  ExpectedErrors expected({"Not enough image data", kTooMuchWork});
  const struct {
    int colourType;
    std::vector<int> depths;
  } kinds[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},     {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
  };
  for (const auto& kind : kinds)
    for (const int depth : kind.depths)
      for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(testing::Message() << "colour type " << kind.colourType << ", depth " << depth
                                        << (interlaced ? ", interlaced" : ""));
        EXPECT_TRUE(LetThrough(6324, depth, kind.colourType, interlaced));
      }
  EXPECT_FALSE(LetThrough(7300, 16, PNG_COLOR_TYPE_RGB_ALPHA, false));
  EXPECT_FALSE(LetThrough(6800, 16, PNG_COLOR_TYPE_RGB_ALPHA, true));
}
