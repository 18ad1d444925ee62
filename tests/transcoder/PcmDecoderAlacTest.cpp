/*
 * Tests the Apple Lossless decoder's refusals. These cover a configuration patched to 24 bits per
 * sample, an AAC file with no Apple Lossless configuration, and a damaged second packet that ends
 * decoding after the first buffer.
 */
#include "MusicTranscoder/PcmDecoderAlac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4File.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/AudioFiles.h"

using audiotest::DecodeAll;
using audiotest::Decoded;
using mediatest::FixturePath;

namespace {

// Only the path and channel count vary; the rate is fixed at 44100 and the remaining arguments at
// 0.
std::unique_ptr<PcmDecoderAlac> Decoder(const std::string& path, uint16_t channels) {
  return std::make_unique<PcmDecoderAlac>(QelFilePath(path.c_str()), 0, channels, 44100, 0, 0);
}

}  // namespace

TEST(PcmDecoderAlac, RefusesFilesItCannotDecode) {
  ExpectedErrors expected("Unsupported Apple Lossless configuration");
  TempFolder scratch;
  // Twenty-four bits per sample would not come out as 16-bit PCM.
  std::vector<uint8_t> deep = mediatest::ReadFile(FixturePath("alac-stereo16.m4a"));
  const std::string alac = "alac";
  // The first "alac" is the sample entry's type; the second, searched for after it, names the
  // configuration inside that entry.
  auto entry = std::search(deep.begin(), deep.end(), alac.begin(), alac.end());
  auto inner = std::search(entry + 4, deep.end(), alac.begin(), alac.end());
  ASSERT_NE(inner, deep.end());
  ASSERT_EQ(inner[4 + 4 + 4 + 1], 16);  // version and flags, frame length, compatible version
  // Only this one byte changes, so the file still parses and Init reaches the configuration check.
  inner[4 + 4 + 4 + 1] = 24;
  const std::string deepPath = scratch.File("deep.m4a");
  mediatest::WriteFile(deepPath, deep);

  TraceCapture capture;
  // An AAC file has no Apple Lossless configuration: refused quietly.
  auto aac = Decoder(FixturePath("aac-tagged.m4a"), 2);
  EXPECT_FALSE(aac->Init(0, 0));
  // An empty text matches any message, so a count of zero means Init logged nothing at all.
  EXPECT_EQ(capture.Count(""), 0u);

  auto deepDecoder = Decoder(deepPath, 2);
  EXPECT_FALSE(deepDecoder->Init(0, 0));
  EXPECT_EQ(capture.Count("Unsupported Apple Lossless configuration in file " + deepPath), 1u);
}

TEST(PcmDecoderAlac, DamagedPacketEndsWithAnError) {
  ExpectedErrors expected("Decode failed for ALAC file");
  TempFolder scratch;
  std::vector<uint8_t> bytes = mediatest::ReadFile(FixturePath("alac-stereo16.m4a"));
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(bytes.data(), bytes.size());
  const Mp4TrackId track = mp4->FindFirstAudioTrackId();
  // The second packet begins with an element the decoder refuses (coupling).
  const uint64_t second = mp4->GetSampleOffset(track, 2);
  // Eight bytes of 0x40 replace the start of the second packet.
  std::fill(bytes.begin() + static_cast<long>(second), bytes.begin() + static_cast<long>(second) + 8, 0x40);
  const std::string path = scratch.File("damaged.m4a");
  mediatest::WriteFile(path, bytes);

  TraceCapture capture;
  auto decoder = Decoder(path, 2);
  ASSERT_TRUE(decoder->Init(0, 0));
  Decoded d = DecodeAll(*decoder);
  EXPECT_EQ(d.last, -1);
  // Only the first packet's buffer comes out before the -1.
  EXPECT_EQ(d.counts.size(), 1u);
  EXPECT_EQ(capture.Count("Decode failed for ALAC file " + path), 1u);
  // Once the error has been reported, a further wait returns 0, the end.
  EXPECT_EQ(decoder->WaitForUpdate(), 0);
}
