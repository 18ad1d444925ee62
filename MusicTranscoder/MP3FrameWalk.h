#ifndef BRELLOW_MUSICTRANSCODER_MP3FRAMEWALK_H
#define BRELLOW_MUSICTRANSCODER_MP3FRAMEWALK_H

#include <cstdint>
#include <cstdio>

// Finds a second of an MP3 file by walking its frame headers (8 bytes read
// per frame) instead of decoding up to it. Shared by the PCM decoder and the
// fingerprint's decoder; `pathText` names the file in messages.
class MP3FrameWalk {
 public:
  MP3FrameWalk(FILE* file, const char* pathText) : _file(file), _pathText(pathText) {}

  // The position at which decoding is to begin for `seconds`: 4 bytes
  // before the frame during which that second passes, with the file left
  // there. -2 a seek failed, -3 a read failed, -4 a bad header or no sync
  // frame.
  int64_t SeekToTime(int64_t offset, uint32_t seconds);
  // The next frame header at or after `offset` that is followed by another
  // valid header one frame later; -1 none, -2 a seek failed, -3 a read failed.
  int64_t SeekToSyncMarker(int64_t offset);

 private:
  FILE* _file;
  const char* _pathText;
};

#endif
