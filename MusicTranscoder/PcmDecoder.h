#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODER_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODER_H

#include <cstdint>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/XFileTypes.h"

// Turns one local audio file into interleaved signed 16-bit PCM, buffer by
// buffer, from a given second on. The creator owns the decoder.
class PcmDecoder {
 public:
  // The decoder for a file type, or null (logged) for a type without one.
  static PcmDecoder* CreateDecoder(const QelFilePath& path, XFileType sourceType, uint32_t sourceDurationInSeconds,
                                   uint16_t channels, uint32_t samplingInHertz, uint32_t startOfRangeInSeconds,
                                   uint32_t endOfRangeInSeconds);

  virtual ~PcmDecoder();
  // Opens the file and positions it at the start second.
  virtual bool Init(int64_t audioStart, int bitRateKbps) = 0;
  // > 0 a buffer is ready, 0 the stream ended, -1 an error.
  virtual int WaitForUpdate() = 0;
  // The samples of the last buffer, valid until the next WaitForUpdate.
  virtual int16_t* GetPcmBuffer(int& count) = 0;
  virtual bool GetGaplessInfo(int64_t& delay, int64_t& total);
  virtual uint16_t GetNumberOfChannels();

 protected:
  PcmDecoder(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels, uint32_t samplingInHertz,
             uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  // The path for messages: empty when it is not valid.
  const char* PathText() const;

  QelFilePath path;
  uint32_t sourceDurationInSeconds;
  uint16_t _sourceNumberOfChannels;
  uint32_t _sourceSamplingInHertz;
  uint32_t startOfRangeInSeconds;
  uint32_t endOfRangeInSeconds;  // the transcoder stops there, not the decoder
  bool endOfStream = false;
};

#endif
