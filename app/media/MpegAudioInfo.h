#ifndef BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H
#define BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What the first MPEG audio frame of a stream says about the whole: its
// sampling rate, channel mode and nominal bit rate, and, from a Xing or Info
// header when there is one (else from the bytes at the nominal rate), the
// duration and the average bit rate of a variable-rate stream.
class MpegAudioInfo {
 public:
  // Looks for the first frame in the audio bytes [start, end) of a file.
  bool Read(FILE* file, uint64_t start, uint64_t end);
  // The same over bytes in memory, which hold the start of the audio;
  // `audioBytes` is the length of the whole audio.
  bool Parse(const uint8_t* data, size_t size, uint64_t audioBytes);

  uint32_t sampleRate = 0;
  bool singleChannel = false;
  uint32_t bitRate = 0;     // bit/s of the first frame
  uint32_t vbrBitRate = 0;  // average bit/s of a variable-rate stream, else 0
  uint32_t seconds = 0;     // whole seconds

  // How far into the audio the first frame may begin.
  static constexpr size_t kSearchBytes = 65536;
};

#endif
