/*
 * Cuts a decoded stream down to frames [delay, delay + total), one buffer at a time; _consumed
 * carries the frame position from call to call, so buffers must come in stream order.
 */
#include "MusicTranscoder/GaplessTrimmer.h"

#include <algorithm>

GaplessTrimmer::GaplessTrimmer(int64_t delay, int64_t total, int64_t channels)
    : _delay(delay), _total(total), _channels(channels > 0 ? channels : 1) {}

int16_t* GaplessTrimmer::Trim(int16_t* buffer, int& count) {
  if (_total == 0) return buffer;
  const int64_t frames = count / _channels;
  const int64_t first = _consumed;
  _consumed += frames;
  // Frames of this buffer before the kept stretch begins, and where it ends.
  const int64_t skip = std::clamp<int64_t>(_delay - first, 0, frames);
  const int64_t end = std::clamp<int64_t>(_delay + _total - first, 0, frames);
  if (skip == 0 && end == frames) return buffer;
  // For example, with a delay of 2112 and a first buffer of 1024 frames, skip and end both clamp
  // to 1024, so none of that buffer is kept.
  if (end <= skip) {
    count = 0;
    return nullptr;
  }
  count = static_cast<int>((end - skip) * _channels);
  return buffer + skip * _channels;
}
