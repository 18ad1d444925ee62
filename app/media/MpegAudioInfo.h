#ifndef BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H
#define BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H

#include <cstddef>
#include <cstdint>

class MediaFileReader;

// What an MPEG audio stream says about itself: from its first audio frame
// the sampling rate, channel mode and bit rate; the duration and the average
// bit rate of a variable-rate stream from a Xing, Info or VBRI header when
// there is one. Without a header, the stream's frame headers are walked, to
// where kSearchBytes follow that hold no frame, and the frames counted give
// the duration; only a stream of one rate whose walk ends so before the end
// of the audio is measured by its bytes at the first frame's rate.
class MpegAudioInfo {
 public:
  // Looks for the first frame in the audio bytes [start, end) of a file;
  // false too when a ParseStop of the thread stopped the reads.
  bool Read(MediaFileReader& file, uint64_t start, uint64_t end);
  // The same over a whole stream in memory.
  bool Parse(const uint8_t* data, size_t size);

  uint32_t sampleRate = 0;
  bool singleChannel = false;
  uint32_t bitRate = 0;     // bit/s of the first audio frame
  uint32_t vbrBitRate = 0;  // average bit/s of a variable-rate stream, else 0
  uint32_t seconds = 0;     // whole seconds
  uint64_t frames = 0;      // audio frames a header states or the walk counted; 0 when measured by bytes

  // How far into the audio the first frame may begin.
  static constexpr size_t kSearchBytes = 65536;
};

#endif
