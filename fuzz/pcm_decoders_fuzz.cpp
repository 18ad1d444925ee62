// The AAC, Apple Lossless, FLAC and Ogg Vorbis decoders, over a file as the
// transcoder opens it. The first input byte gives the decoder (low two
// bits: 0 AAC, 1 Apple Lossless, 2 FLAC, 3 Ogg Vorbis), the channels the
// file record would state (bit 2: stereo) and the second to start from (top
// three bits; 0 decodes from the start). The rest is the file. Decoding
// must end, no buffer may claim more than the decoder's buffer holds, and
// gapless values must leave a trim that makes sense.
#include <cstdint>
#include <memory>
#include <string>

#include "MusicTranscoder/PcmDecoder.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

struct Kind {
  XFileType type;
  const char* name;
  int maxSamples;  // the decoder's output buffer
};

const Kind kKinds[] = {
    {FILETYPE_M4A, "input.m4a", 253952 / 2},
    {FILETYPE_ALAC, "input.m4a", 253952 / 2},
    {FILETYPE_FLAC, "input.flac", 131070},
    {FILETYPE_OGGVORBIS, "input.ogg", 8192 / 2},
};
// Far more buffers than any input within libFuzzer's length can give.
constexpr int kMaxBuffers = 1000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static FuzzTempFolder folder("pcm-fuzz");
  const Kind& kind = kKinds[data[0] & 3];
  const std::string path = folder.Write(kind.name, data + 1, size - 1);
  const uint16_t channels = (data[0] & 4) ? 2 : 1;
  const uint32_t startSecond = data[0] >> 5;

  std::unique_ptr<PcmDecoder> decoder(
      PcmDecoder::CreateDecoder(QelFilePath(path.c_str()), kind.type, 8, channels, 44100, startSecond, 8));
  FUZZ_CHECK(decoder);
  if (!decoder->Init(0, 128)) return 0;
  const uint16_t delivered = decoder->GetNumberOfChannels();
  FUZZ_CHECK(delivered > 0);
  int64_t delay = 0;
  int64_t total = 0;
  if (decoder->GetGaplessInfo(delay, total)) FUZZ_CHECK(delay >= 0);
  int buffers = 0;
  while (decoder->WaitForUpdate() > 0) {
    int count = -1;
    FUZZ_CHECK(decoder->GetPcmBuffer(count) != nullptr);
    FUZZ_CHECK(count >= 0 && count <= kind.maxSamples);
    FUZZ_CHECK(++buffers < kMaxBuffers);
  }
  return 0;
}
