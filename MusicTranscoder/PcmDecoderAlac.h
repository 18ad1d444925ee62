#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODERALAC_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODERALAC_H

#include <cstdint>
#include <memory>

#include "MusicTranscoder/AppleLosslessBitBuffer.h"
#include "MusicTranscoder/AppleLosslessDecoder.h"
#include "MusicTranscoder/Mp4AudioTrack.h"
#include "MusicTranscoder/PcmDecoder.h"

// 16-bit Apple Lossless audio of an MP4 file to PCM, one packet per
// buffer, with our own decoder. A start second begins at the sync sample
// for that time.
class PcmDecoderAlac : public PcmDecoder {
 public:
  PcmDecoderAlac(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels,
                 uint32_t samplingInHertz, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  ~PcmDecoderAlac() override;

  bool Init(int64_t audioStart, int bitRateKbps) override;
  int WaitForUpdate() override;
  int16_t* GetPcmBuffer(int& count) override;
  // The channels of the decoder configuration, once Init read it.
  uint16_t GetNumberOfChannels() override;

 private:
  std::unique_ptr<AppleLosslessDecoder> _decoder;
  std::unique_ptr<uint8_t[]> _output;
  Mp4AudioTrack _track;
  Mp4SampleId _lastSampleId = 0;
  AppleLosslessBitBuffer _bits;
  uint32_t _samplesDecoded = 0;
};

#endif
