#ifndef BRELLOW_MUSICTRANSCODER_GAPLESSTRIMMER_H
#define BRELLOW_MUSICTRANSCODER_GAPLESSTRIMMER_H

#include <cstdint>

// Drops the encoder delay at the start of a decoded stream and the padding
// after its original length. Counts frames (one sample per channel) from
// the first buffer it sees.
class GaplessTrimmer {
 public:
  // `delay`: frames to drop at the start; `total`: frames to keep after
  // them, 0 to pass everything.
  GaplessTrimmer(int64_t delay, int64_t total, int64_t channels);

  // The part of `buffer` (of `count` samples) to pass on, with `count` set
  // to its length; null with a count of 0 when nothing of it is kept.
  int16_t* Trim(int16_t* buffer, int& count);

 private:
  int64_t _delay;
  int64_t _total;
  int64_t _channels;
  int64_t _consumed = 0;
};

#endif
