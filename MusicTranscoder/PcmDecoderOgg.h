#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODEROGG_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODEROGG_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "MusicTranscoder/PcmDecoder.h"

struct OggVorbis_File;

// Ogg Vorbis to PCM with libvorbisfile. A start second is reached by the
// library's own seek when the stream can seek; otherwise decoding starts at
// the beginning. A chained file's link of another rate or channel count
// than the first is a decoding error: its samples would play at the wrong
// speed.
class PcmDecoderOgg : public PcmDecoder {
 public:
  PcmDecoderOgg(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels,
                uint32_t samplingInHertz, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  ~PcmDecoderOgg() override;

  bool Init(int64_t audioStart, int bitRateKbps) override;
  int WaitForUpdate() override;
  int16_t* GetPcmBuffer(int& count) override;

 private:
  static constexpr int kOutputBytes = 8192;

  FILE* _file = nullptr;
  std::unique_ptr<OggVorbis_File> _stream;
  bool _streamOpen = false;
  alignas(8) char _output[kOutputBytes];
  long _bytesDecoded = 0;
  int _bitstream = 0;
  long _rate = 0;
  int _channels = 0;
};

#endif
