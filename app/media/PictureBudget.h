#ifndef BRELLOW_APP_MEDIA_PICTUREBUDGET_H
#define BRELLOW_APP_MEDIA_PICTUREBUDGET_H

#include <cstddef>
#include <cstdint>

// What decoding one picture may cost. A picture's header tells its frame
// (its size, colours and coding), and what decoding a picture of that
// frame costs when written as encoders write it, however well it
// compresses: flat art of a few hundred KB is as dear to decode as a
// photograph of ten MB, and is as real a cover. What a hostile picture
// asks beyond that (scans repeated, refinements of what is refined, rows
// that inflate a thousandfold in a frame that costs more than any cover)
// its bytes must pay for.
//
// Decoders count their work in steps, each a nanosecond of the machine
// their weights were measured on, by what they are about to do as the
// headers tell it, at the dearest content that can be given for nothing,
// and refuse the picture before the step that would pass its budget. The
// count depends on the picture alone, never on a clock, so the same
// picture is shrunk or refused on every machine. A picture costs at most
// its frame's steps, up to kMostFrameSteps, and kStepsPerByte for each of
// its bytes, beside what decoding the data of those bytes costs in itself
// (at most about 0.13 s a megabyte): no more than 2 s and 0.3 s a
// megabyte where the weights were measured.
//
// A JPEG frame's steps are those of the longest scan script encoders
// write, each scan at its dearest content, far above what any cover
// costs, and kMostFrameSteps is paid of them. A PNG's are its whole count,
// already at its dearest content, and kMostPngFrameSteps is what the
// dearest PNG frame of 40 million pixels costs (interlaced 16-bit RGBA),
// so that flat art of every kind up to that size is shrunk however few
// its bytes.
class PictureBudget {
 public:
  // A picture of `bytes` bytes whose frame costs `frameSteps` to decode,
  // of which at most `mostFrameSteps` are given.
  PictureBudget(size_t bytes, uint64_t frameSteps, uint64_t mostFrameSteps = kMostFrameSteps);

  // The most memory a decoder may fill for a picture of `bytes` bytes,
  // which are held beside it: together no more than kMostMemory.
  static uint64_t MostMemory(size_t bytes);

  // Counts `steps` more; false, leaving the count as it was, when that
  // would pass the budget.
  bool Spend(uint64_t steps);

  // The steps counted so far.
  uint64_t Spent() const { return _spent; }

  static constexpr uint64_t kMostFrameSteps = 1500000000;
  static constexpr uint64_t kMostPngFrameSteps = 1900000000;
  static constexpr uint64_t kStepsPerByte = 150;
  static constexpr uint64_t kMostMemory = uint64_t{384} << 20;

 private:
  uint64_t _work;
  uint64_t _spent = 0;
};

#endif
