/*
 * Cuts one page out of the middle of a written Ogg Vorbis file and checks that decoding ends in an
 * error instead of a shorter stream.
 */
#include "MusicTranscoder/PcmDecoderOgg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSignal.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::DecodeAll;

// A page lost in the middle is a hole in the stream: an error, not a
// shorter stream.
TEST(PcmDecoderOgg, APageLostInTheMiddleIsAnError) {
  ExpectedErrors expected("OggVorbis Decode Error");
  TempFolder scratch;
  const std::string path = scratch.File("holed.ogg");
  ASSERT_TRUE(audiotest::WriteOgg(path, mediatest::TestSignal("noise", 2, 3 * 44100), 2));
  std::vector<uint8_t> bytes = mediatest::ReadFile(path);
  const size_t middle = bytes.size() / 2;
  const std::string pageMark = "OggS";
  // The first "OggS" at or after the middle starts the page to remove; the next one, searched for
  // past its first four bytes, marks its end.
  auto page = std::search(bytes.begin() + middle, bytes.end(), pageMark.begin(), pageMark.end());
  auto next = std::search(page + 4, bytes.end(), pageMark.begin(), pageMark.end());
  ASSERT_NE(next, bytes.end());
  // Erases exactly one page, from its capture pattern up to the next.
  bytes.erase(page, next);
  mediatest::WriteFile(path, bytes);
  TraceCapture capture;
  PcmDecoderOgg holed(QelFilePath(path.c_str()), 0, 2, 44100, 0, 0);
  ASSERT_TRUE(holed.Init(0, 0));
  // Decoding must end in -1, with the error logged once against this path.
  EXPECT_EQ(DecodeAll(holed).last, -1);
  EXPECT_EQ(capture.Count("OggVorbis Decode Error from file " + path), 1u);
}
