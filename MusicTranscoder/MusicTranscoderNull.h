#ifndef BRELLOW_MUSICTRANSCODER_MUSICTRANSCODERNULL_H
#define BRELLOW_MUSICTRANSCODER_MUSICTRANSCODERNULL_H

#include <cstdint>
#include <cstdio>

#include "MusicTranscoder/MusicTranscoder.h"

// Serves the file's bytes unchanged in 4096-byte pieces, for a destination
// the converting transcoder cannot produce.
class MusicTranscoderNull : public MusicTranscoder {
 public:
  MusicTranscoderNull(const QelFilePath& path, XFileType sourceType, uint32_t sourceDurationInSeconds,
                      uint16_t channels, uint32_t samplingInHertz, XFileType destType, uint16_t kbps,
                      const uint8_t* albumArt, uint32_t albumArtSize, uint32_t startOfRangeInSeconds,
                      uint32_t endOfRangeInSeconds);
  ~MusicTranscoderNull() override;

  // With a start second and a duration, begins at the audio start plus
  // 128 bytes per second for each kbit/s of `bitRateKbps`.
  bool Init(int64_t audioStart, int bitRateKbps, bool gapless) override;
  uint8_t* GetNextBuffer(int& length) override;

 private:
  static constexpr size_t kBufferBytes = 4096;

  FILE* _file = nullptr;
};

#endif
