#ifndef BRELLOW_MUSICTRANSCODER_MP4AUDIOTRACK_H
#define BRELLOW_MUSICTRANSCODER_MP4AUDIOTRACK_H

#include <cstdint>
#include <memory>

#include "Shared/QelPort/DereferencedFilePath.h"
#include "app/media/mp4/Mp4File.h"

// The first audio track of an MP4 file, as the decoders of the audio MP4
// carries (AAC, Apple Lossless) read it: the file opened through the file
// hook, the track, a buffer that holds its largest sample, and the sample to
// read next.
class Mp4AudioTrack {
 public:
  // Opens `path` through the file hook and finds its first audio track; a
  // start second of a track of `durationInSeconds` makes the sync sample
  // for that time the next. False, logged with `pathText`, when the file
  // cannot be read or holds no audio track, and with `pastEnd` set when the
  // start lies beyond the track's samples.
  bool Open(const QelFilePath& path, const char* pathText, uint32_t startInSeconds, uint32_t durationInSeconds,
            bool& pastEnd);

  Mp4File* File() const { return _file.get(); }
  Mp4TrackId Id() const { return _trackId; }
  uint8_t* Input() const { return _input.get(); }
  uint32_t InputCapacity() const { return _inputCapacity; }
  Mp4SampleId NextSampleId() const { return _nextSampleId; }
  void MoveToNextSample() { ++_nextSampleId; }

 private:
  std::unique_ptr<DereferencedFilePath> _resolvedPath;
  std::unique_ptr<Mp4File> _file;
  Mp4TrackId _trackId = kMp4InvalidTrackId;
  std::unique_ptr<uint8_t[]> _input;
  uint32_t _inputCapacity = 0;
  Mp4SampleId _nextSampleId = 1;
};

#endif
