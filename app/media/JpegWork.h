#ifndef BRELLOW_APP_MEDIA_JPEGWORK_H
#define BRELLOW_APP_MEDIA_JPEGWORK_H

#include <cstdint>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

// The steps (PictureBudget) of decoding a JPEG with libjpeg, by what its
// headers tell: each scan, the memory its coefficients fill, and the rows
// made of them. Each unit is weighed by what it costs as measured (the
// picture work bench), at the costliest content a few bytes can give it,
// so that a scan's data cheap in bytes and dear in work are counted as
// dear. A picture as encoders write it costs its reference; scans beyond
// those (repeated, refining what is refined) cost as much again, and its
// bytes pay for them.
//
// An arithmetic-coded scan is the exception: its decoder's work is its
// binary decisions, a value of magnitude category k taking about 2k + 3 of
// them, and decisions that go as the adapted contexts expect cost next to
// no bits, so its bytes bound neither. Its blocks are counted as they are
// decoded (JpegWorkCount), by the decisions their values took.
class JpegWork {
 public:
  enum class Scan { kSequential, kDcFirst, kDcRefinement, kAcFirst, kAcRefinement };

  // What libjpeg spends on a scan of one kind and coding: its rows of MCUs
  // (each row a call of its own per component), its blocks, and each
  // restart marker. The decisions of an arithmetic-coded scan's values are
  // weighed apart (kDecisionSteps).
  struct Weights {
    uint64_t row;
    uint64_t block;
    uint64_t restart;
  };
  static const Weights& WeightsOf(Scan kind, bool arithmetic);
  static Scan KindOf(const jpeg_decompress_struct& info);
  // Reading a scan's header and setting up its tables and decoder.
  static constexpr uint64_t kScanSteps = 1000;
  // Each binary decision of an arithmetic decoder, at the dearest values.
  static constexpr uint64_t kDecisionSteps = 6;
  // Each byte of fresh memory: zeroed, and its pages faulted in, huge
  // pages where the system gives them (JpegCoefficientMemory); a system
  // that gives none faults 4 KiB pages at several nanoseconds a byte.
  static constexpr uint64_t kMemoryByteSteps = 1;
  // Each block turned back into pixels at the scale set (the inverse DCT,
  // and for a progressive picture the smoothing of blocks whose
  // coefficients are not all known), and each pixel then made colour and
  // handed to the reduced picture.
  static constexpr uint64_t kOutputBlockSteps = 15;
  static constexpr uint64_t kSmoothingBlockSteps = 50;
  static constexpr uint64_t kOutputPixelSteps = 12;

  // The steps of the scan libjpeg has just started, as `info` describes it,
  // but for the decisions of an arithmetic-coded one.
  static uint64_t ScanSteps(const jpeg_decompress_struct& info);

  // The coefficients of `block` that are not zero, by their place in it.
  static uint64_t Nonzero(const JCOEF* block);

  // The decisions an arithmetic decoder takes for a block's values, the
  // block in libjpeg's natural order:
  // - a DC difference from the component's previous DC (none after a
  //   restart);
  static uint32_t DcDecisions(int difference);
  // - the values of the band `first` to `last` (in zigzag order) of a
  //   sequential or first scan, whole (without the scan's point transform)
  //   where one was decoded and zero elsewhere, `nonzero` those that are
  //   not zero (Nonzero): an end-of-band decision before each run, one for
  //   each zero of the run, the value's sign and its magnitude, and the end
  //   of the band after its last value;
  static uint32_t FirstScanDecisions(const JCOEF* block, uint64_t nonzero, int first, int last);
  // - the refinement of the band `first` to `last`, from the block before
  //   it and after it: one decision for each coefficient it passes, the
  //   sign of each that it makes nonzero, and an end-of-band decision
  //   before each such one past the last that was already nonzero (and
  //   after the last it reached).
  static uint32_t RefinementDecisions(const JCOEF* before, const JCOEF* after, int first, int last);

  // The bytes of coefficients a picture of several scans keeps, in whole
  // MCUs, which libjpeg fills with zeros before the first scan; none for a
  // picture of one scan.
  static uint64_t CoefficientMemory(const jpeg_decompress_struct& info);

  // The steps of filling that memory and of turning the coefficients into
  // rows at the scale set in `info` and handing them on.
  static uint64_t OutputSteps(const jpeg_decompress_struct& info);

  // The steps of the whole picture its frame describes, written as
  // encoders write it: for a progressive picture the longest scan script
  // real encoders use, with every scan's worst content (for an
  // arithmetic-coded one, every value of the largest magnitude), its
  // memory and its output.
  static uint64_t ReferenceSteps(const jpeg_decompress_struct& info);
};

#endif
