/*
 * Tests the Apple Lossless decoder two ways: whole fixture files decoded packet by packet and
 * compared with the expected test signal, and hand-built packets written bit by bit. `DecodeFile`
 * follows the transcoder's path: open the MP4, pass the track's configuration to `Init`, then feed
 * each sample through an `AppleLosslessBitBuffer` into `Decode`. `Cookie` builds a 24-byte
 * configuration and `BitWriter` with `PutHeader`, `PutSmall` and `PutPlainChannels` build packets.
 * `DecodePacket` decodes into a buffer prefilled with 0xAA so that tests can see bytes left
 * untouched. Every packet test must call `Init` on its decoder first.
 */
#include "MusicTranscoder/AppleLosslessDecoder.h"
#include "app/media/mp4/Mp4File.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

using mediatest::FixturePath;

namespace {

// Decodes every packet of an Apple Lossless file as the transcoder does.
struct DecodedFile {
  // 0 on success, -1 if the file would not open, -2 if a sample could not be read, otherwise the
  // decoder's own result; if the track has no configuration it stays 0 while `channels` is 0 and
  // `pcm` is empty.
  int32_t status = 0;
  uint32_t channels = 0;
  // Frames returned by each packet, in sample order, so tests can check packet lengths as well as
  // the joined PCM.
  std::vector<uint32_t> packetFrames;
  std::vector<int16_t> pcm;
};

DecodedFile DecodeFile(const std::string& path) {
  DecodedFile result;
  auto file = Mp4File::Open(path);
  if (!file) {
    result.status = -1;
    return result;
  }
  Mp4TrackId track = file->FindFirstAudioTrackId();
  std::vector<uint8_t> config;
  AppleLosslessDecoder decoder;
  if (!file->GetTrackAlacConfiguration(track, config) ||
      (result.status = decoder.Init(config.data() + 4, static_cast<uint32_t>(config.size() - 4))) != 0)
    return result;
  result.channels = decoder.GetNumChannels();
  // Four bytes of slack beyond the largest sample in the track.
  std::vector<uint8_t> packet(file->GetTrackMaxSampleSize(track) + 4);
  std::vector<uint8_t> out(AppleLosslessDecoder::kOutputBufferBytes);
  for (Mp4SampleId s = 1; s <= file->GetTrackNumberOfSamples(track); ++s) {
    uint32_t size = 0;
    if (!file->ReadSample(track, s, packet.data(), static_cast<uint32_t>(packet.size()), &size)) {
      result.status = -2;
      return result;
    }
    AppleLosslessBitBuffer bits;
    bits.Init(packet.data(), size);
    uint32_t frames = 0;
    // Asks for a whole frame in the stream's own channel count; a shorter final packet reports
    // fewer frames through `frames`.
    result.status = decoder.Decode(&bits, out.data(), decoder.GetFrameLength(), decoder.GetNumChannels(), &frames);
    if (result.status != 0) return result;
    result.packetFrames.push_back(frames);
    // Reads the output as 16-bit samples, so this helper is only meaningful for 16-bit fixtures.
    const int16_t* samples = reinterpret_cast<const int16_t*>(out.data());
    result.pcm.insert(result.pcm.end(), samples, samples + frames * result.channels);
  }
  return result;
}

std::vector<uint8_t> Cookie(uint32_t frameLength, uint8_t depth, uint8_t channels, uint8_t version = 0,
                            uint8_t initialHistory = 10) {
  // The first four bytes are `frameLength` big-endian; `version` goes to byte 4, `depth` to byte
  // 5, `initialHistory` to byte 7 and `channels` to byte 9. Byte 8 is the Rice limit that
  // `InitRefusesBadConfigurations` clears.
  std::vector<uint8_t> c = {static_cast<uint8_t>(frameLength >> 24), static_cast<uint8_t>(frameLength >> 16),
                            static_cast<uint8_t>(frameLength >> 8), static_cast<uint8_t>(frameLength),
                            version, depth, 40, initialHistory, 14, channels, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAC, 0x44};
  return c;
}

// Writes packets bit by bit, most significant first.
class BitWriter {
 public:
  // Writes the low `n` bits of `value`, highest first, and opens a new zeroed byte whenever `_bit`
  // reaches a byte boundary. For example Put(5, 3) and then Put(1, 1) give the single byte 0xB0.
  void Put(uint32_t value, uint32_t n) {
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
      if (_bit % 8 == 0) _bytes.push_back(0);
      if ((value >> i) & 1) _bytes.back() |= static_cast<uint8_t>(0x80 >> (_bit % 8));
      ++_bit;
    }
  }
  std::vector<uint8_t>& Bytes() { return _bytes; }

 private:
  std::vector<uint8_t> _bytes;
  // Total bits written so far; its value modulo 8 is the position within the last byte.
  uint64_t _bit = 0;
};

// A channel element header: tag, instance, reserved, partial, shift, escape.
void PutHeader(BitWriter& w, uint32_t tag, bool partial, uint32_t shift, bool escape, uint32_t count = 0) {
  // The fields add up to 23 bits, plus a 32-bit frame count only when `partial` is set.
  w.Put(tag, 3);
  w.Put(0, 4);
  w.Put(0, 12);
  w.Put(partial, 1);
  w.Put(shift, 2);
  w.Put(escape, 1);
  if (partial) w.Put(count, 32);
}

struct Packet {
  int32_t status;
  uint32_t frames;
  std::vector<uint8_t> out;
};

Packet DecodePacket(AppleLosslessDecoder& decoder, std::vector<uint8_t> bytes, uint32_t channels) {
  // Prefilling with 0xAA lets a test tell bytes the decoder wrote from bytes it left alone.
  Packet p{0, 0, std::vector<uint8_t>(AppleLosslessDecoder::kOutputBufferBytes, 0xAA)};
  AppleLosslessBitBuffer bits;
  bits.Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
  p.status = decoder.Decode(&bits, p.out.data(), decoder.GetFrameLength(), channels, &p.frames);
  return p;
}

}  // namespace

// The three fixtures cover stereo, mono and a noise signal that the encoder stores uncompressed.
TEST(AppleLosslessDecoder, DecodesEncoderFilesBitExactly) {
  const struct {
    const char* file;
    const char* kind;
    int channels;
  } cases[] = {{"alac-stereo16.m4a", "tone", 2}, {"alac-mono16.m4a", "tone", 1}, {"alac-noise16.m4a", "noise", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DecodedFile decoded = DecodeFile(FixturePath(c.file));
    ASSERT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.channels, static_cast<uint32_t>(c.channels));
    // Two full packets of 4096 frames and a partial one of 1000.
    EXPECT_EQ(decoded.packetFrames, (std::vector<uint32_t>{4096, 4096, 1000}));
    // 9192 = 4096 + 4096 + 1000, the frames summed over the three packets.
    std::vector<int16_t> expected = mediatest::TestSignal(c.kind, c.channels, 9192);
    // The noise really takes the uncompressed path: escape flag of the first
    // element (after 3 + 4 + 12 + 1 + 2 header bits).
    auto file = Mp4File::Open(FixturePath(c.file));
    // Opens the file a second time and reads track 1 directly, without going through the decoder.
    std::vector<uint8_t> first(file->GetTrackMaxSampleSize(1));
    uint32_t size = 0;
    ASSERT_TRUE(file->ReadSample(1, 1, first.data(), static_cast<uint32_t>(first.size()), &size));
    // The header bits come to 3 + 4 + 12 + 1 + 2 = 22, so the escape flag is bit 22: bit 6 of byte
    // 2, counting from the top, which is why the byte is shifted right by 1.
    EXPECT_EQ((first[2] >> 1) & 1, std::string(c.kind) == "noise" ? 1 : 0);
    ASSERT_EQ(decoded.pcm.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(decoded.pcm[i], expected[i]) << "sample " << i;
  }
}

TEST(AppleLosslessDecoder, InitReadsConfigurationBehindAtomHeaders) {
  std::vector<uint8_t> bare = Cookie(4096, 16, 2);
  // 36 = a 12-byte `alac` atom header plus the 24-byte configuration.
  std::vector<uint8_t> alac = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
  alac.insert(alac.end(), bare.begin(), bare.end());
  // Another 12-byte `frma` atom placed in front; all three forms must give the same settings.
  std::vector<uint8_t> frma = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'a', 'l', 'a', 'c'};
  frma.insert(frma.end(), alac.begin(), alac.end());
  for (const auto& cookie : {bare, alac, frma}) {
    AppleLosslessDecoder decoder;
    EXPECT_EQ(decoder.Init(cookie.data(), static_cast<uint32_t>(cookie.size())), 0) << cookie.size();
    EXPECT_EQ(decoder.GetFrameLength(), 4096u);
    EXPECT_EQ(decoder.GetBitDepth(), 16);
    EXPECT_EQ(decoder.GetNumChannels(), 2);
    EXPECT_EQ(decoder.GetSampleRate(), 44100u);
  }
  AppleLosslessDecoder deep;
  std::vector<uint8_t> deep24 = Cookie(4096, 24, 2);
  // Exactly 24 bytes, the size of the configuration without any atom header.
  EXPECT_EQ(deep.Init(deep24.data(), 24), 0);
  EXPECT_EQ(deep.GetBitDepth(), 24);
}

TEST(AppleLosslessDecoder, InitRefusesBadConfigurations) {
  std::vector<uint8_t> good = Cookie(4096, 16, 2);
  std::vector<uint8_t> badRice = good;
  // Byte 8 is the Rice limit.
  badRice[8] = 0;
  const struct {
    const char* what;
    std::vector<uint8_t> cookie;
    uint32_t size;
  } cases[] = {
      {"23 bytes", good, 23},
      {"version 1", Cookie(4096, 16, 2, 1), 24},
      {"no channels", Cookie(4096, 16, 0), 24},
      {"9 channels", Cookie(4096, 16, 9), 24},
      {"depth 8", Cookie(4096, 8, 2), 24},
      {"frame length 0", Cookie(0, 16, 2), 24},
      {"frame larger than the output buffer", Cookie(0x10000000, 16, 2), 24},
      {"8 channels of 32 bits at 8192 frames", Cookie(8192, 32, 8), 24},
      {"Rice limit 0", badRice, 24},
  };
  for (const auto& c : cases) {
    AppleLosslessDecoder decoder;
    EXPECT_EQ(decoder.Init(c.cookie.data(), c.size), AppleLosslessDecoder::kParamError) << c.what;
    // A rejected configuration leaves the decoder unconfigured, with a bit depth of 0.
    EXPECT_EQ(decoder.GetBitDepth(), 0) << c.what;
  }
  AppleLosslessDecoder decoder;
  // A null configuration with a valid size is rejected as well.
  EXPECT_EQ(decoder.Init(nullptr, 24), AppleLosslessDecoder::kParamError);
  // A decoder that was never configured decodes nothing.
  std::vector<uint8_t> packet = {0xE0};
  EXPECT_EQ(DecodePacket(decoder, packet, 2).status, AppleLosslessDecoder::kParamError);
}

TEST(AppleLosslessDecoder, UncompressedElementsPartialFramesAndSilence) {
  AppleLosslessDecoder decoder;
  // Frame length 16, so each packet holds at most 16 frames.
  std::vector<uint8_t> cookie = Cookie(16, 16, 2);
  ASSERT_EQ(decoder.Init(cookie.data(), 24), 0);

  // A partial stereo frame of 3 escaped sample pairs, then END.
  BitWriter w;
  // Tag 1 is a channel pair; it is partial with 3 frames and escaped, so 16-bit samples follow
  // raw, interleaved left then right.
  PutHeader(w, 1, true, 0, true, 3);
  const int16_t values[] = {1, -1, 32767, -32768, 300, -300};
  for (int16_t v : values) w.Put(static_cast<uint16_t>(v), 16);
  // Tag 7 closes the packet.
  w.Put(7, 3);
  Packet p = DecodePacket(decoder, w.Bytes(), 2);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.frames, 3u);
  EXPECT_EQ(0, memcmp(p.out.data(), values, sizeof values));
  // 3 frames × 2 channels × 2 bytes = 12 bytes written; byte 12 must still hold the fill value.
  EXPECT_EQ(p.out[sizeof values], 0xAA);  // nothing written past the frame

  // Fill and data stream elements before the audio are skipped.
  BitWriter skipped;
  skipped.Put(6, 3);
  // Tag 6 is fill, and the 4-bit count says two bytes follow.
  skipped.Put(2, 4);
  skipped.Put(0xABCD, 16);  // two fill bytes
  // Tag 4 is a data stream, followed by a 4-bit field, an alignment flag and an 8-bit byte count
  // of 1.
  skipped.Put(4, 3);
  skipped.Put(0, 4);
  skipped.Put(1, 1);  // byte-aligned data
  skipped.Put(1, 8);
  // 3 + 4 + 16 + 3 + 4 + 1 + 8 = 39 bits, so one more bit reaches bit 40 before the one data byte.
  skipped.Put(0, 1);  // to the byte boundary (bit 40)
  skipped.Put(0xEE, 8);
  PutHeader(skipped, 1, true, 0, true, 3);
  for (int16_t v : values) skipped.Put(static_cast<uint16_t>(v), 16);
  skipped.Put(7, 3);
  Packet afterSkips = DecodePacket(decoder, skipped.Bytes(), 2);
  ASSERT_EQ(afterSkips.status, 0);
  EXPECT_EQ(0, memcmp(afterSkips.out.data(), values, sizeof values));

  // A channel pair in a stream decoded as one channel: silence, result 0.
  AppleLosslessDecoder mono;
  std::vector<uint8_t> monoCookie = Cookie(16, 16, 1);
  ASSERT_EQ(mono.Init(monoCookie.data(), 24), 0);
  Packet silent = DecodePacket(mono, w.Bytes(), 1);
  EXPECT_EQ(silent.status, 0);
  // 16 frames × 1 channel × 2 bytes = 32 zero bytes, a full silent frame.
  EXPECT_EQ(std::vector<uint8_t>(silent.out.begin(), silent.out.begin() + 32), std::vector<uint8_t>(32, 0));

  // Without END the packet fails after its channels were written.
  BitWriter noEnd;
  PutHeader(noEnd, 1, true, 0, true, 1);
  noEnd.Put(5, 16);
  noEnd.Put(6, 16);
  Packet failed = DecodePacket(decoder, noEnd.Bytes(), 2);
  EXPECT_EQ(failed.status, AppleLosslessDecoder::kParamError);
  // The second int16 is the right sample of frame 0, so the output was written before the missing
  // END was found.
  EXPECT_EQ(reinterpret_cast<int16_t*>(failed.out.data())[1], 6);
}

TEST(AppleLosslessDecoder, Uncompressed24BitMonoIsSignExtended) {
  AppleLosslessDecoder decoder;
  // Frame length 2 and depth 24 in one channel; tag 0 below is a single-channel element.
  std::vector<uint8_t> cookie = Cookie(2, 24, 1);
  ASSERT_EQ(decoder.Init(cookie.data(), 24), 0);
  BitWriter w;
  PutHeader(w, 0, false, 0, true);
  w.Put(0x800001, 24);
  w.Put(0x123456, 24);
  w.Put(7, 3);
  Packet p = DecodePacket(decoder, w.Bytes(), 1);
  ASSERT_EQ(p.status, 0);
  // Three little-endian bytes for each sample.
  const uint8_t expected[] = {0x01, 0x00, 0x80, 0x56, 0x34, 0x12};
  EXPECT_EQ(0, memcmp(p.out.data(), expected, sizeof expected));
}

// Writes the value n with k = 1: n leading ones and a stop bit.
void PutSmall(BitWriter& w, uint32_t n) {
  // For n = 3 this writes 1110; for n = 0 only the stop bit.
  w.Put((1u << n) - 1, n);
  w.Put(0, 1);
}

// Mix bytes and, per channel, mode 0, shift 0, factor 4 (multiplier 40) and
// no coefficients: the residuals are the samples.
void PutPlainChannels(BitWriter& w, uint32_t mixShift, uint32_t mixWeight, int channels) {
  w.Put(mixShift, 8);
  w.Put(mixWeight, 8);
  // 16 bits per channel: 4-bit mode, 4-bit shift, 3-bit factor and a 5-bit coefficient count.
  for (int ch = 0; ch < channels; ++ch) w.Put(0, 4), w.Put(0, 4), w.Put(4, 3), w.Put(0, 5);
}

TEST(AppleLosslessDecoder, CompressedResidualsAndUnmixing) {
  // Initial history 200 keeps k at 1 and the running mean above the zero-run
  // threshold: codes d = 0, 1, 2, 3 give 0, -1, 1, -2.
  AppleLosslessDecoder decoder;
  std::vector<uint8_t> cookie = Cookie(4, 16, 2, 0, 200);
  ASSERT_EQ(decoder.Init(cookie.data(), 24), 0);
  BitWriter w;
  PutHeader(w, 1, false, 0, false);
  // Mix shift 2 and weight 2.
  PutPlainChannels(w, 2, 2, 2);
  for (uint32_t d : {0u, 1u, 2u, 3u}) PutSmall(w, d);  // U
  for (uint32_t d : {2u, 2u, 0u, 0u}) PutSmall(w, d);  // V: 1, 1, 0, 0
  w.Put(7, 3);
  Packet p = DecodePacket(decoder, w.Bytes(), 2);
  ASSERT_EQ(p.status, 0);
  // left = u + v - ((2 * v) >> 2), right = left - v.
  const int16_t* s = reinterpret_cast<const int16_t*>(p.out.data());
  // Frame 0: u = 0, v = 1 gives left = 0 + 1 - (2 >> 2) = 1, right = 0. Frame 1: u = -1, v = 1
  // gives 0, -1. Frames 2 and 3 have v = 0, so both sides equal u.
  EXPECT_EQ(std::vector<int16_t>(s, s + 8), (std::vector<int16_t>{1, 0, 0, -1, 1, 1, -2, -2}));

  // Mix weight 0 copies U and V.
  BitWriter copy;
  PutHeader(copy, 1, false, 0, false);
  PutPlainChannels(copy, 2, 0, 2);
  for (uint32_t d : {0u, 1u, 2u, 3u}) PutSmall(copy, d);
  for (uint32_t d : {2u, 2u, 0u, 0u}) PutSmall(copy, d);
  copy.Put(7, 3);
  p = DecodePacket(decoder, copy.Bytes(), 2);
  ASSERT_EQ(p.status, 0);
  s = reinterpret_cast<const int16_t*>(p.out.data());
  // The output is U and V interleaved unchanged: (0, 1), (-1, 1), (1, 0), (-2, 0).
  EXPECT_EQ(std::vector<int16_t>(s, s + 8), (std::vector<int16_t>{0, 1, -1, 1, 1, 0, -2, 0}));
}

TEST(AppleLosslessDecoder, ZeroRunsCarryIntoTheNextValue) {
  // Initial history 10: after the first value the mean is below the
  // threshold, so a run follows (k = 4: stop bit, then 0100 = 3 zeros); the
  // value after a run is coded one lower, so n = 2 gives d = 3, i.e. -2.
  AppleLosslessDecoder decoder;
  // 1 value + 3 zeros + 1 value = 5 samples, exactly the frame length.
  std::vector<uint8_t> cookie = Cookie(5, 16, 1);
  ASSERT_EQ(decoder.Init(cookie.data(), 24), 0);
  BitWriter w;
  PutHeader(w, 0, false, 0, false);
  PutPlainChannels(w, 0, 0, 1);
  PutSmall(w, 0);
  // The stop bit of the run count.
  w.Put(0, 1);
  w.Put(4, 4);
  PutSmall(w, 2);
  w.Put(7, 3);
  Packet p = DecodePacket(decoder, w.Bytes(), 1);
  ASSERT_EQ(p.status, 0);
  const int16_t* s = reinterpret_cast<const int16_t*>(p.out.data());
  EXPECT_EQ(std::vector<int16_t>(s, s + 5), (std::vector<int16_t>{0, 0, 0, 0, -2}));

  // A run longer than the samples left is malformed.
  BitWriter tooLong;
  PutHeader(tooLong, 0, false, 0, false);
  PutPlainChannels(tooLong, 0, 0, 1);
  PutSmall(tooLong, 0);
  tooLong.Put(0, 1);
  // The run count is one less than the coded 4-bit value, as 4 gave 3 above; only 4 samples are
  // left after the first.
  tooLong.Put(6, 4);  // 5 zeros after one value
  tooLong.Put(7, 3);
  EXPECT_EQ(DecodePacket(decoder, tooLong.Bytes(), 1).status, AppleLosslessDecoder::kParamError);
}

TEST(AppleLosslessDecoder, MalformedPacketsFail) {
  AppleLosslessDecoder decoder;
  std::vector<uint8_t> cookie = Cookie(16, 16, 2);
  // Frame length 16 and two channels; every case below is decoded against this configuration.
  ASSERT_EQ(decoder.Init(cookie.data(), 24), 0);
  auto packet = [](void (*build)(BitWriter&)) {
    BitWriter w;
    build(w);
    return w.Bytes();
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"reserved bits", packet([](BitWriter& w) { w.Put(1, 3), w.Put(0, 4), w.Put(1, 12), w.Put(0, 4), w.Put(7, 3); })},
      {"bytes shifted 3", packet([](BitWriter& w) { w.Put(1, 3), w.Put(0, 16), w.Put(0, 1), w.Put(3, 2), w.Put(0, 1); })},
      {"partial count above the frame", packet([](BitWriter& w) { PutHeader(w, 1, true, 0, true, 17); })},
      {"escaped samples past the packet", packet([](BitWriter& w) { PutHeader(w, 1, false, 0, true), w.Put(1, 16); })},
      {"coupling element", packet([](BitWriter& w) { w.Put(2, 3); })},
      {"program configuration", packet([](BitWriter& w) { w.Put(5, 3); })},
      {"fill past the packet", packet([](BitWriter& w) { w.Put(6, 3), w.Put(9, 4); })},
      {"data stream past the packet", packet([](BitWriter& w) { w.Put(4, 3), w.Put(0, 5), w.Put(200, 8); })},
      {"mono element with every bit shifted out", packet([](BitWriter& w) {
         // A shift of 2 on a 16-bit stream.
         PutHeader(w, 0, false, 2, false);
         PutPlainChannels(w, 0, 0, 1);
         for (int i = 0; i < 64; ++i) w.Put(0, 16);
         w.Put(7, 3);
       })},
      {"residuals past the packet", packet([](BitWriter& w) {
         PutHeader(w, 0, false, 0, false);
         w.Put(0, 16);
         w.Put(0, 16);
         // The packet ends partway through the channel parameters and residuals.
         w.Put(0xFF, 8);
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodePacket(decoder, c.bytes, 2).status, AppleLosslessDecoder::kParamError) << c.what;

  std::vector<uint8_t> end = {0xE0};
  Packet ok = DecodePacket(decoder, end, 2);
  EXPECT_EQ(ok.status, 0);
  AppleLosslessBitBuffer bits;
  bits.Init(end.data(), 1);
  uint32_t frames;
  std::vector<uint8_t> out(AppleLosslessDecoder::kOutputBufferBytes);
  // Each call below breaks one argument: a null bit buffer, a null output, 0 channels, 3 channels
  // where the stream has 2, and 17 frames where the frame length is 16.
  EXPECT_EQ(decoder.Decode(nullptr, out.data(), 16, 2, &frames), AppleLosslessDecoder::kParamError);
  EXPECT_EQ(decoder.Decode(&bits, nullptr, 16, 2, &frames), AppleLosslessDecoder::kParamError);
  EXPECT_EQ(decoder.Decode(&bits, out.data(), 16, 0, &frames), AppleLosslessDecoder::kParamError);
  EXPECT_EQ(decoder.Decode(&bits, out.data(), 16, 3, &frames), AppleLosslessDecoder::kParamError);
  EXPECT_EQ(decoder.Decode(&bits, out.data(), 17, 2, &frames), AppleLosslessDecoder::kParamError);
}

// Damaged real packets, exactly sized so the sanitizers see any read past
// them: every result is 0 or an error, never a fault.
TEST(AppleLosslessDecoder, FuzzedPacketsNeverCrash) {
  // One packet and one configuration from each fixture, kept at matching indices.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::vector<uint8_t>> cookies;
  for (const char* name : {"alac-stereo16.m4a", "alac-mono16.m4a", "alac-noise16.m4a"}) {
    auto file = Mp4File::Open(FixturePath(name));
    ASSERT_TRUE(file);
    Mp4TrackId track = file->FindFirstAudioTrackId();
    std::vector<uint8_t> config;
    ASSERT_TRUE(file->GetTrackAlacConfiguration(track, config));
    cookies.emplace_back(config.begin() + 4, config.end());
    std::vector<uint8_t> buffer(file->GetTrackMaxSampleSize(track));
    uint32_t size = 0;
    ASSERT_TRUE(file->ReadSample(track, 1, buffer.data(), static_cast<uint32_t>(buffer.size()), &size));
    packets.emplace_back(buffer.begin(), buffer.begin() + size);
  }
  // A fixed seed makes every run repeat the same mutations.
  std::mt19937 random(7);
  std::vector<uint8_t> out(AppleLosslessDecoder::kOutputBufferBytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  // Stops at 20000 runs or after 3 seconds, whichever comes first.
  for (; runs < 20000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    // Cycles through the three fixtures in turn.
    size_t which = runs % packets.size();
    std::vector<uint8_t> cookie = cookies[which];
    // One run in eight changes a random byte of the configuration; when `Init` then refuses it,
    // the run is skipped.
    if (random() % 8 == 0) cookie[random() % cookie.size()] = static_cast<uint8_t>(random());
    AppleLosslessDecoder decoder;
    if (decoder.Init(cookie.data(), static_cast<uint32_t>(cookie.size())) != 0) continue;
    std::vector<uint8_t> packet = packets[which];
    // Makes 1 to 6 edits. One in five truncates the packet to `at + 1` bytes, which never empties
    // it; the others flip a single bit.
    for (int e = 1 + random() % 6; e > 0; --e) {
      size_t at = random() % packet.size();
      if (random() % 5 == 0)
        packet.resize(at + 1);
      else
        packet[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
    memcpy(exact.get(), packet.data(), packet.size());
    AppleLosslessBitBuffer bits;
    bits.Init(exact.get(), static_cast<uint32_t>(packet.size()));
    uint32_t frames = 0;
    int32_t status = decoder.Decode(&bits, out.data(), decoder.GetFrameLength(), decoder.GetNumChannels(), &frames);
    ASSERT_TRUE(status == 0 || status == AppleLosslessDecoder::kParamError);
    // Even a failing decode must report no more frames than the frame length.
    ASSERT_LE(frames, decoder.GetFrameLength());
  }
  // Makes sure the time limit still allowed a meaningful number of runs.
  EXPECT_GT(runs, 100);
}
