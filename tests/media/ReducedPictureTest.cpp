#include "app/media/ReducedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"

namespace {

// A black picture with a white rectangle, as rows of the picture scaled by
// `scale` (rounded up, as a JPEG decoder gives them): what is under the
// rectangle's scaled place is white, the rest black.
struct Marked {
  uint32_t width, height;
  double left, top, right, bottom;  // the rectangle, in the picture's pixels

  std::vector<uint8_t> Row(uint32_t y, ReducedPicture::Scale scale) const {
    const double factor = static_cast<double>(scale.num) / scale.denom;
    const uint32_t across = static_cast<uint32_t>((static_cast<uint64_t>(width) * scale.num + scale.denom - 1) / scale.denom);
    std::vector<uint8_t> row(across, 0);
    for (uint32_t x = 0; x < across; ++x) {
      // How much of the scaled pixel the rectangle covers.
      const double coverX = std::max(0.0, std::min(x + 1.0, right * factor) - std::max(x + 0.0, left * factor));
      const double coverY = std::max(0.0, std::min(y + 1.0, bottom * factor) - std::max(y + 0.0, top * factor));
      row[x] = static_cast<uint8_t>(std::min(255.0, 255 * coverX * coverY + 0.5));
    }
    return row;
  }
};

// The centre of the thumbnail's brightness, in thumbnail pixels.
void Centroid(const ReducedPicture& picture, double* x, double* y) {
  double sum = 0, sumX = 0, sumY = 0;
  for (uint32_t row = 0; row < picture.Height(); ++row) {
    const uint8_t* pixels = picture.Row(row);
    for (uint32_t column = 0; column < picture.Width(); ++column) {
      sum += pixels[column];
      sumX += pixels[column] * (column + 0.5);
      sumY += pixels[column] * (row + 0.5);
    }
  }
  *x = sumX / sum;
  *y = sumY / sum;
}

}  // namespace

// The thumbnail is the whole picture scaled to the thumbnail's size on its
// longer side, the shorter rounded to the nearest pixel and at least one; a
// picture no larger keeps its size.
TEST(ReducedPicture, ThumbnailSize) {
  const struct {
    uint32_t width, height, thumbnailWidth, thumbnailHeight;
  } cases[] = {
      {2049, 1023, 1024, 511}, {1023, 2049, 511, 1024}, {17, 4000, 4, 1024}, {4000, 17, 1024, 4},
      {1025, 1025, 1024, 1024}, {1200, 900, 1024, 768}, {6000, 4000, 1024, 683}, {65535, 1, 1024, 1},
      {1024, 700, 1024, 700},   {600, 600, 600, 600},   {300, 2000, 154, 1024},
  };
  for (const auto& c : cases) {
    uint32_t width = 0, height = 0;
    ReducedPicture::ThumbnailSize(c.width, c.height, 1024, &width, &height);
    EXPECT_EQ(width, c.thumbnailWidth) << c.width << " x " << c.height;
    EXPECT_EQ(height, c.thumbnailHeight) << c.width << " x " << c.height;
  }
}

// A mark keeps its place in the thumbnail however the sizes divide, whether
// the rows come at full size or already scaled by a JPEG decoder (whose last
// pixel stands partly outside the picture), in order or not; and a picture
// of one colour stays that colour to its edges.
TEST(ReducedPicture, EverythingKeepsItsPlace) {
  const struct {
    const char* name;
    Marked picture;
    ReducedPicture::Scale scale;
  } cases[] = {
      {"2049 x 1023, mark in the far corner", {2049, 1023, 1900, 900, 2040, 1015}, {1, 1}},
      {"2049 x 1023 decoded at half size", {2049, 1023, 1900, 900, 2040, 1015}, {4, 8}},
      {"2049 x 1023 decoded at 5/8", {2049, 1023, 1900, 900, 2040, 1015}, {5, 8}},
      {"17 x 4000", {17, 4000, 6, 3500, 11, 3900}, {1, 1}},
      {"1200 x 900 decoded at 7/8", {1200, 900, 20, 30, 120, 90}, {7, 8}},
      {"6000 x 4000 decoded at 2/8", {6000, 4000, 5000, 3000, 5800, 3900}, {2, 8}},
      {"a picture no larger than its thumbnail", {700, 500, 600, 400, 650, 480}, {1, 1}},
  };
  for (const auto& c : cases) {
    for (bool inOrder : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inOrder ? ", rows in order" : ", rows bottom first"));
      ReducedPicture picture;
      ASSERT_TRUE(picture.Start(c.picture.width, c.picture.height, 1, 1024, c.scale, inOrder));
      const uint32_t rows =
          static_cast<uint32_t>((static_cast<uint64_t>(c.picture.height) * c.scale.num + c.scale.denom - 1) / c.scale.denom);
      for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t y = inOrder ? i : rows - 1 - i;
        const std::vector<uint8_t> row = c.picture.Row(y, c.scale);
        picture.Add(y, 0, 1, row.data(), static_cast<uint32_t>(row.size()), 1);
      }
      picture.Finish();
      const double across = static_cast<double>(picture.Width()) / c.picture.width;
      const double down = static_cast<double>(picture.Height()) / c.picture.height;
      double x = 0, y = 0;
      Centroid(picture, &x, &y);
      EXPECT_NEAR(x, (c.picture.left + c.picture.right) / 2 * across, 0.05);
      EXPECT_NEAR(y, (c.picture.top + c.picture.bottom) / 2 * down, 0.05);
    }
  }

  ReducedPicture flat;
  ASSERT_TRUE(flat.Start(2049, 1023, 3, 1024, {3, 8}, true));
  const std::vector<uint8_t> grey(769 * 3, 200);
  for (uint32_t y = 0; y < 384; ++y) flat.Add(y, 0, 1, grey.data(), 769, 3);
  flat.Finish();
  for (uint32_t y = 0; y < flat.Height(); ++y) {
    const uint8_t* row = flat.Row(y);
    ASSERT_TRUE(std::all_of(row, row + flat.Width() * 3, [](uint8_t value) { return value == 200; })) << "row " << y;
  }
}

// Pixels come a column step apart (an interlaced picture's passes) and with
// bytes besides their colour (alpha); a thumbnail of the passes is the one
// of the whole rows.
TEST(ReducedPicture, PassesMakeTheThumbnailOfWholeRows) {
  const uint32_t width = 1500, height = 1100;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  ReducedPicture whole, passes;
  ASSERT_TRUE(whole.Start(width, height, 3, 1024, {1, 1}, true));
  ASSERT_TRUE(passes.Start(width, height, 3, 1024, {1, 1}, false));
  for (uint32_t y = 0; y < height; ++y) whole.Add(y, 0, 1, &pixels[static_cast<size_t>(y) * width * 4], width, 4);
  // Odd columns of every row, then even columns of rows from the bottom up.
  std::vector<uint8_t> pass;
  for (int parity : {1, 0}) {
    for (uint32_t i = 0; i < height; ++i) {
      const uint32_t y = parity ? i : height - 1 - i;
      pass.clear();
      for (uint32_t x = parity; x < width; x += 2) {
        const uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        pass.insert(pass.end(), pixel, pixel + 4);
      }
      passes.Add(y, parity, 2, pass.data(), static_cast<uint32_t>(pass.size() / 4), 4);
    }
  }
  whole.Finish();
  passes.Finish();
  ASSERT_EQ(whole.Width(), passes.Width());
  ASSERT_EQ(whole.Height(), passes.Height());
  int differing = 0;
  for (uint32_t y = 0; y < whole.Height(); ++y) {
    for (uint32_t i = 0; i < whole.Width() * 3; ++i) differing += std::abs(whole.Row(y)[i] - passes.Row(y)[i]) > 1;
  }
  EXPECT_EQ(differing, 0);
}

TEST(ReducedPicture, OutsideTheBoundsNothingStarts) {
  ExpectedErrors expected({"has nothing to shrink", "is too large to shrink"});
  ReducedPicture picture;
  EXPECT_FALSE(picture.Start(0, 10, 3, 1024, {1, 1}, true));
  EXPECT_FALSE(picture.Start(65536, 10, 3, 1024, {1, 1}, true));
  EXPECT_FALSE(picture.Start(8193, 8192, 3, 1024, {1, 1}, true));
  EXPECT_FALSE(picture.Start(100, 100, 2, 1024, {1, 1}, true));
  EXPECT_FALSE(picture.Start(100, 100, 3, 15, {1, 1}, true));
  EXPECT_TRUE(picture.Start(65535, 1024, 3, 1024, {1, 8}, true));
}
