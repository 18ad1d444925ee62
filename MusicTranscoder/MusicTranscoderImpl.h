#ifndef BRELLOW_MUSICTRANSCODER_MUSICTRANSCODERIMPL_H
#define BRELLOW_MUSICTRANSCODER_MUSICTRANSCODERIMPL_H

#include <cstdint>
#include <memory>

#include "MusicTranscoder/GaplessTrimmer.h"
#include "MusicTranscoder/MusicEncoder.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "MusicTranscoder/PcmDecoder.h"

// Decodes the source to PCM, drops encoder delay and padding when the
// decoder knows them, stops after the requested range and encodes MP3.
// Channel counts for the encoder, the trimmer and the range's sample limit
// are those the decoder delivers, which can differ from the file record's
// (mono FLAC and AAC come out as stereo).
class MusicTranscoderImpl : public MusicTranscoder {
 public:
  // Logs, without refusing anything, each argument check that fails.
  MusicTranscoderImpl(const QelFilePath& path, XFileType sourceType, uint32_t sourceDurationInSeconds,
                      uint16_t channels, uint32_t samplingInHertz, XFileType destType, uint16_t kbps,
                      const uint8_t* albumArt, uint32_t albumArtSize, uint32_t startOfRangeInSeconds,
                      uint32_t endOfRangeInSeconds);
  ~MusicTranscoderImpl() override;

  bool Init(int64_t audioStart, int bitRateKbps, bool gapless) override;
  uint8_t* GetNextBuffer(int& length) override;
  int GetXingHeader(uint8_t* buffer, int size) override;

 private:
  uint8_t* Flush(int& length);

  std::unique_ptr<PcmDecoder> _decoder;
  std::unique_ptr<MusicEncoder> _encoder;
  std::unique_ptr<GaplessTrimmer> _trimmer;
  uint64_t _sampleLimit = 0;  // samples of the range; 0 for none
  uint64_t _samplesEncoded = 0;
};

#endif
