#ifndef BRELLOW_APP_MEDIA_PICTUREBUDGET_H
#define BRELLOW_APP_MEDIA_PICTUREBUDGET_H

#include <cstddef>
#include <cstdint>

// What decoding one picture may cost, by the number of its bytes. A cover
// costs its decoder about as much as its bytes hold; a hostile picture
// makes a few bytes ask for a great deal: a header claiming a large
// picture, scans that a decoder runs through whether they hold data or not,
// rows of zeros that inflate a thousandfold. So each picture may spend a
// fixed amount, enough for any cover however well it compresses, and a
// little more for each of its bytes, enough for a large photograph, beside
// what reading those bytes costs in itself.
//
// Decoders count their work in steps, each about a nanosecond of this
// machine's time, by what they are about to do, as the headers tell it,
// and refuse the picture before the step that would pass its budget. The
// count depends on the picture alone, never on a clock, so the same
// picture is shrunk or refused on every machine. Memory a decoder fills is
// work too (fresh memory costs as much to touch as a decoder's steps), so
// it is counted against the same budget, and bounded besides.
class PictureBudget {
 public:
  explicit PictureBudget(size_t bytes);

  // The most memory a decoder may ask for, whatever the budget, and the
  // steps of filling each byte of it.
  static constexpr uint64_t kMostMemory = uint64_t{384} << 20;
  static constexpr uint64_t kMemoryByteWork = 6;

  // Counts `steps` more; false, leaving the count as it was, when that
  // would pass the budget.
  bool Spend(uint64_t steps);

 private:
  uint64_t _work;
  uint64_t _spent = 0;
};

#endif
