#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODERAAC_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODERAAC_H

#include <cstdint>
#include <memory>
#include <string>

#include "MusicTranscoder/FaadDecoder.h"
#include "MusicTranscoder/Mp4AudioTrack.h"
#include "MusicTranscoder/PcmDecoder.h"

// AAC audio of an MP4 file to PCM: the samples come from our MP4 layer, the
// audio from faad2. A start second begins at the sync sample for that time.
class PcmDecoderAac : public PcmDecoder {
 public:
  PcmDecoderAac(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels,
                uint32_t samplingInHertz, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  ~PcmDecoderAac() override;

  bool Init(int64_t audioStart, int bitRateKbps) override;
  int WaitForUpdate() override;
  int16_t* GetPcmBuffer(int& count) override;
  // Frames to drop at the start and frames to keep after them, from the
  // file's iTunSMPB value or else from its edit list, less what faad2
  // already holds back.
  bool GetGaplessInfo(int64_t& delay, int64_t& total) override;
  // What faad2 really delivers: mono comes out as stereo.
  uint16_t GetNumberOfChannels() override;

 private:
  static constexpr uint32_t kOutputBytes = 253952;

  bool GaplessFromSmpb(int64_t& delay, int64_t& total) const;
  bool GaplessFromEdits(int64_t& delay, int64_t& total) const;

  std::unique_ptr<int16_t[]> _output;
  Mp4AudioTrack _track;
  FaadDecoder _decoder;
  uint32_t _samplesDecoded = 0;
};

#endif
