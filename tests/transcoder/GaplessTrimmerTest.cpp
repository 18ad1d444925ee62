/*
 * Checks the gapless trimmer buffer by buffer: each row builds a trimmer from a delay, a total and
 * a channel count, hands in buffers of the given sample counts, and checks the pointer Trim
 * returns and the count it writes back. Delay and total are per-channel frames: stereo delay 64
 * skips 128 samples, so a 2048 buffer keeps 1920 from offset 128, and total 1000 leaves 2000 -
 * 1920 = 80 for the next.
 */
#include "MusicTranscoder/GaplessTrimmer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
  int count;   // samples handed in
  int offset;  // -1: nothing comes out
  int kept;
};

}  // namespace

TEST(GaplessTrimmer, DropsTheDelayAndKeepsTheTotal) {
  const struct {
    const char* name;
    int64_t delay, total, channels;
    std::vector<Step> steps;
  } cases[] = {
      {"stereo, delay 64, total 1000", 64, 1000, 2, {{2048, 128, 1920}, {2048, 0, 80}, {2048, -1, 0}, {2048, -1, 0}}},
      {"the delay spans buffers", 1088, 3000, 2, {{2048, -1, 0}, {2048, 128, 1920}, {2048, 0, 2048}, {2048, 0, 2032}}},
      {"delay and total inside one buffer", 64, 100, 2, {{4096, 128, 200}, {4096, -1, 0}}},
      {"mono", 10, 20, 1, {{16, 10, 6}, {16, 0, 14}, {16, -1, 0}}},
      {"no delay", 0, 10, 2, {{8, 0, 8}, {16, 0, 12}, {8, -1, 0}}},
      {"total 0 passes everything", 64, 0, 2, {{2048, 0, 2048}, {3, 0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GaplessTrimmer trimmer(c.delay, c.total, c.channels);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<int16_t> buffer(c.steps[i].count);
      int count = c.steps[i].count;
      int16_t* out = trimmer.Trim(buffer.data(), count);
      EXPECT_EQ(count, c.steps[i].kept);
      // A null result means the whole buffer was dropped, and the count written back is 0.
      if (c.steps[i].offset < 0) {
        EXPECT_EQ(out, nullptr);
      } else {
        EXPECT_EQ(out, buffer.data() + c.steps[i].offset);
      }
    }
  }
}
