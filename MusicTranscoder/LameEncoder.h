#ifndef BRELLOW_MUSICTRANSCODER_LAMEENCODER_H
#define BRELLOW_MUSICTRANSCODER_LAMEENCODER_H

#include <cstdint>

#include "MusicTranscoder/MusicEncoder.h"

struct lame_global_struct;

// MP3 at a constant bit rate with LAME: joint stereo for two channels, mono
// otherwise; album art in an ID3v2 tag; with `gapless`, ReplayGain analysis
// and the LAME tag frame at the very end of the stream.
class LameEncoder : public MusicEncoder {
 public:
  // The largest picture that goes into the tag. LAME writes the whole tag
  // into its 147,456-byte bit-stream buffer and aborts the process when it
  // does not fit; a larger picture, and one of a format LAME does not take,
  // goes in as a JPEG thumbnail.
  static constexpr int kMaxAlbumArtBytes = 131072;

  // A zero channel count or sampling rate is logged and replaced by 2 or
  // 44100.
  LameEncoder(uint16_t channels, uint32_t samplingInHertz, uint16_t kbps, const uint8_t* albumArt, int albumArtSize,
              bool gapless);
  ~LameEncoder() override;
  LameEncoder(const LameEncoder&) = delete;
  LameEncoder& operator=(const LameEncoder&) = delete;

  // A second call returns true at once.
  bool Init() override;
  uint8_t* ConvertedBufferNew(const int16_t* samples, int count, int& length) override;
  // The last 7200 bytes at most, and with `gapless` the tag frame after them.
  uint8_t* FlushBufferNew(int& length) override;
  // With a null buffer, the tag frame's size, also before the first frame
  // is encoded.
  int GetXingHeader(uint8_t* buffer, int size) override;

 private:
  void SetAlbumArt();

  uint16_t _sourceNumberOfChannels;
  uint32_t _sourceSamplingInHertz;
  uint16_t _bitRate;
  const uint8_t* _albumArt;
  int _albumArtSize;
  bool _gapless;
  lame_global_struct* _handle = nullptr;
  // The tag comes out with the first encoded bytes: room for it then.
  int _tagBytesPending = 0;
};

#endif
