#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODERMP3_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODERMP3_H

#include <cstdint>
#include <cstdio>

#include "MusicTranscoder/PcmDecoder.h"

struct mpg123_handle_struct;

// MP3 to PCM with mpg123 in feed mode. A start second is found by walking
// the frame headers from the audio start, not by decoding up to it.
class PcmDecoderMp3 : public PcmDecoder {
 public:
  PcmDecoderMp3(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels,
                uint32_t samplingInHertz, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  ~PcmDecoderMp3() override;

  bool Init(int64_t audioStart, int bitRateKbps) override;
  int WaitForUpdate() override;
  int16_t* GetPcmBuffer(int& count) override;

  // The position at which decoding is to begin for `seconds`: 4 bytes
  // before the frame during which that second passes. -2 a seek failed, -3
  // a read failed, -4 a bad header or no sync frame.
  int64_t SeekToTime(int64_t offset, uint32_t seconds);
  // The next frame header at or after `offset` that is followed by another
  // valid header one frame later; -1 none, -2 a seek failed, -3 a read failed.
  int64_t SeekToSyncMarker(int64_t offset);

 private:
  // Positions the file after an ID3v2 tag that begins it.
  bool PassLeadingTag();

  static constexpr size_t kInputBytes = 16384;
  static constexpr size_t kOutputBytes = 32768;

  FILE* _file = nullptr;
  mpg123_handle_struct* _handle = nullptr;
  bool _needsInput = true;
  uint8_t _input[kInputBytes];
  alignas(8) uint8_t _output[kOutputBytes];
  uint64_t _decodedBytes = 0;
};

#endif
