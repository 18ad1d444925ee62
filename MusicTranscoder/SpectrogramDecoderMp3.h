#ifndef BRELLOW_MUSICTRANSCODER_SPECTROGRAMDECODERMP3_H
#define BRELLOW_MUSICTRANSCODER_SPECTROGRAMDECODERMP3_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "MusicTranscoder/Layer3FrequencyDecoder.h"
#include "Shared/QelEncoding/QelFilePath.h"

// Yields, granule by granule, the 576 frequency lines of a range of whole
// seconds of an MP3 file at 44100 Hz: the input of the client fingerprint.
// The file is read in 16384-byte blocks and decoded by our Layer III
// frequency-line decoder; one frame gives two granules.
class SpectrogramDecoderMp3 {
 public:
  static constexpr int kGranuleLines = Layer3FrequencyDecoder::kLines;

  SpectrogramDecoderMp3(const QelFilePath& path, uint16_t channels, uint32_t sampleRate, uint32_t startSecond,
                        uint32_t endSecond);
  virtual ~SpectrogramDecoderMp3();

  // Opens the file and positions it at the start second; `audioStart` is
  // where the frame walk of the seek begins.
  bool Init(int64_t audioStart);
  // 1 when a granule of the range is in Granule(), 0 when the range or the
  // file has ended, -1 on an error.
  int DecodeGranule();
  const float* Granule() const { return granule; }

  int64_t SeekToTime(int64_t offset, uint32_t seconds);
  int64_t SeekToSyncMarker(int64_t offset);

 private:
  static constexpr size_t kInputBytes = 16384;

  const char* PathText() const;
  // The two granules of the frame just decoded, as the fingerprint takes
  // them: one channel, or both channels mixed.
  void TakeFrame();

  QelFilePath path;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t startSecond;
  uint32_t endSecond;
  FILE* file = nullptr;
  std::unique_ptr<Layer3FrequencyDecoder> decoder;
  Layer3FrequencyDecoder::Result lastResult = Layer3FrequencyDecoder::kNeedMore;
  uint8_t input[kInputBytes];
  float output[Layer3FrequencyDecoder::kGranules][kGranuleLines];
  float granule[kGranuleLines];
  uint64_t bytesRead = 0;
  bool needFrame = true;
  float elapsedSeconds = 0.0f;
};

#endif
