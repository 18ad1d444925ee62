#ifndef BRELLOW_MUSICTRANSCODER_MUSICENCODER_H
#define BRELLOW_MUSICTRANSCODER_MUSICENCODER_H

#include <cstdint>

#include "app/records/XFileTypes.h"

// Turns interleaved signed 16-bit PCM into encoded bytes. Buffers returned
// by ConvertedBufferNew and FlushBufferNew pass to the caller, which frees
// them with delete[].
class MusicEncoder {
 public:
  // An MP3 encoder for FILETYPE_MP3, null for any other type.
  static MusicEncoder* CreateEncoder(uint16_t channels, uint32_t samplingInHertz, XFileType destType,
                                     uint16_t kbps, const uint8_t* albumArt, uint32_t albumArtSize, bool gapless);

  virtual ~MusicEncoder();
  virtual bool Init() = 0;
  // The bytes encoded for `count` samples; `length` may be 0 when the
  // encoder holds the input back. Null with length 0 when the samples could
  // not be encoded.
  virtual uint8_t* ConvertedBufferNew(const int16_t* samples, int count, int& length) = 0;
  // The last bytes of the stream.
  virtual uint8_t* FlushBufferNew(int& length) = 0;
  // The stream's tag frame copied into `buffer`, or with a null buffer the
  // size it needs; 0 when there is none.
  virtual int GetXingHeader(uint8_t* buffer, int size);
};

#endif
