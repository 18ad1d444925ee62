#ifndef BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H
#define BRELLOW_APP_MEDIA_MPEGAUDIOINFO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/media/MP3Frame.h"
#include "app/media/MpegFrameWalk.h"

class MediaFileReader;

// What an MPEG audio stream says about itself: from its first audio frame
// the sampling rate, channel mode and bit rate; the duration and the average
// bit rate of a variable-rate stream from a Xing, Info or VBRI header when
// there is one, the audio present can hold what it states and, where all of
// the audio is read anyway, its frames agree with it. Otherwise every frame
// header of the stream is walked to the end of the audio (MpegFrameWalk) and
// the frames counted give the duration; only a stream of one rate whose walk
// could not read to the end is measured by its bytes at the first frame's
// rate.
class MpegAudioInfo {
 public:
  // Looks for the first frame in the audio bytes [start, end) of a file and
  // walks the frames by reads of its own when the stream states no length
  // it can hold; a length a header states is taken without reading further.
  // Where no frame begins near `start` but ID3v2 tags begin there one after
  // the other (a tagger wrote a new tag in front of the old one), the audio
  // is looked for after them, and begins at audioStart. False too when a
  // ParseStop of the thread stopped the reads.
  bool Read(MediaFileReader& file, uint64_t start, uint64_t end);

  // Read for a caller that reads all of the audio anyway (for its content
  // hash): looks for the first frame and leaves the walk to the caller, who
  // walks also where a header states the length, as it costs no read: the
  // frames walked give the length where they disagree with the header's
  // count (two files joined, a count a tagger got wrong). While
  // WalkNeeded(), the caller hands every byte of [audioStart, end), in
  // order, to AddAudio and then calls EndAudio, which gives the length.
  bool ReadStart(MediaFileReader& file, uint64_t start, uint64_t end);
  bool WalkNeeded() const { return _walk.has_value(); }
  void AddAudio(const uint8_t* data, size_t size) { _walk->Add(data, size); }
  void EndAudio();
  // ReadStart and the walk over a whole stream in memory.
  bool Parse(const uint8_t* data, size_t size);

  uint32_t sampleRate = 0;
  bool singleChannel = false;
  uint32_t bitRate = 0;     // bit/s of the first audio frame
  uint32_t vbrBitRate = 0;  // average bit/s of a variable-rate stream, else 0
  uint32_t seconds = 0;     // whole seconds
  uint64_t frames = 0;      // audio frames a header states or the walk counted; 0 when measured by bytes
  uint64_t audioStart = 0;  // where in the file the audio begins

  // How far into the audio the first frame may begin.
  static constexpr size_t kSearchBytes = 65536;

 private:
  // Finds the first frame in `window`, the first bytes of `length` of
  // audio, and reads its header: the length when the header gives it, else
  // the walk that will; the walk too when `walkAll` (every byte of the
  // audio will be handed over) to check the header's count.
  bool Begin(const uint8_t* window, size_t size, uint64_t length, bool walkAll);
  // Reads the first bytes of the audio into `window` and Begins there, or
  // after the tags that begin there.
  bool ReadWindow(MediaFileReader& file, uint64_t start, uint64_t end, bool walkAll, std::vector<uint8_t>& window);
  // Begins at the bytes of the file from `start` on.
  bool BeginAt(MediaFileReader& file, uint64_t start, uint64_t end, bool walkAll, std::vector<uint8_t>& window);
  // The length from the frames walked; `whole` when all the audio was
  // handed over.
  void EndWalk(bool whole);
  // The duration and average rate of `count` frames of `bytes` bytes.
  void SetLength(uint64_t count, uint64_t bytes);

  MP3Frame _first;
  uint64_t _audioBytes = 0;  // after the header frame, if any, to the end of the audio
  bool _variable = false;    // a Xing or VBRI header, or the walk, says so
  uint64_t _stated = 0;      // frames a header states, for the walk to check
  uint64_t _statedBytes = 0;
  std::optional<MpegFrameWalk> _walk;
};

#endif
