#include "app/media/MP3Frame.h"

#include <gtest/gtest.h>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

constexpr uint32_t k128Frame = 0xFFFB9000;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding

}  // namespace

TEST(MP3Frame, HeaderFieldsLengthsAndDurations) {
  const struct {
    uint32_t header;
    bool valid;
    uint64_t rate;
    int64_t length;
    double durationMs;
  } cases[] = {
      {k128Frame, true, 44100, 417, 26.1224},
      {k128Frame | 0x200, true, 44100, 418, 26.1224},
      {0xFFFB9400, true, 48000, 384, 24.0},            // 48 kHz
      {0xFFF39000, true, 22050, 261, 26.1224},         // MPEG-2 Layer III, 80 kbit/s: 576 samples a frame
      {0xFFE39000, true, 11025, 522, 52.2449},         // MPEG-2.5 Layer III, 80 kbit/s
      {0xFFFD9000, true, 44100, 522, 26.1224},         // MPEG-1 Layer II, 160 kbit/s
      {0xFFFF9000 | 0x200, true, 44100, 317, 8.7075},  // Layer I, 288 kbit/s, padded by a slot of 4
      {0xFFFB0000, true, 44100, 0, 26.1224},           // free format
      {0xFFFBF000, false, 44100, 0, 0},                // bit-rate index 15
      {0xFFFB9C00, false, 0, 0, -1},                   // sampling-rate index 3
      {0xFFF99000, false, 44100, 0, 0},                // layer 0
      {0xFFEB9000, false, 0, 0, -1},                   // version 1
      {k128Frame | 2, false, 44100, 0, 0},             // emphasis 2
      {0x7FFB9000, false, 44100, 0, 0},                // no sync
  };
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <false>");
  for (const auto& c : cases) {
    MP3Frame frame(c.header);
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    EXPECT_EQ(frame.isValid(), c.valid);
    EXPECT_EQ(frame.getSampleRate(), c.rate);
    if (c.valid) {
      EXPECT_EQ(frame.getFrameLength(), c.length);
      EXPECT_NEAR(frame.getFrameDurationMs(), c.durationMs, 1e-3);
    }
  }
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);  // the reserved version's rate
  MP3Frame blank;
  EXPECT_EQ(blank.sync, 0);
  EXPECT_FALSE(blank.isValid());
}
