// The MP3 decoder's feed path, over a file as the transcoder opens it. The
// first input byte gives what the file's tags would have told the
// transcoder: sample rate (low four bits, one of the nine MPEG rates),
// channels (bit 4) and the second to start from (top three bits, 0 decodes
// from the start, others walk the frame headers to it). The rest is the
// file. Decoding must end, and no buffer may claim more than it holds.
#include <cstdint>
#include <string>

#include "MusicTranscoder/PcmDecoderMp3.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

constexpr uint32_t kRates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
// Far more buffers than any input within libFuzzer's length can give.
constexpr int kMaxBuffers = 100000;
// The decoder hands out at most its 32768-byte output buffer at a time.
constexpr int kOutputSamples = 32768 / 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static FuzzTempFolder folder("mp3-fuzz");
  const std::string path = folder.Write("input.mp3", data + 1, size - 1);
  const uint32_t rate = kRates[(data[0] & 0x0F) % (sizeof kRates / sizeof kRates[0])];
  const uint16_t channels = (data[0] & 0x10) ? 2 : 1;
  const uint32_t startSecond = data[0] >> 5;

  PcmDecoderMp3 decoder(QelFilePath(path.c_str()), 600, channels, rate, startSecond, 600);
  if (!decoder.Init(0, 128)) return 0;
  int buffers = 0;
  while (decoder.WaitForUpdate() > 0) {
    int count = -1;
    decoder.GetPcmBuffer(count);
    FUZZ_CHECK(count >= 0 && count <= kOutputSamples);
    FUZZ_CHECK(++buffers < kMaxBuffers);
  }
  return 0;
}
