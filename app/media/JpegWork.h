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
// An arithmetic-coded scan is the exception: its decoder decides for
// every coefficient it passes, and decisions that go as expected cost next
// to no bits, so what it costs depends on its blocks, not its bytes. Its
// blocks are counted as they are decoded (DecodedBlockSteps), by the
// coefficients the decoder went through, each block's count known only
// once it is decoded.
class JpegWork {
 public:
  enum class Scan { kSequential, kDcFirst, kDcRefinement, kAcFirst, kAcRefinement };

  // What libjpeg spends on a scan of one kind and coding: its rows of MCUs
  // (each row a call of its own per component), its blocks, each
  // coefficient an arithmetic decoder goes through in a block, and each
  // restart marker.
  struct Weights {
    uint64_t row;
    uint64_t block;
    uint64_t coefficient;
    uint64_t restart;
  };
  static const Weights& WeightsOf(Scan kind, bool arithmetic);
  // Reading a scan's header and setting up its tables and decoder.
  static constexpr uint64_t kScanSteps = 1000;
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
  // but for the coefficients of an arithmetic-coded one.
  static uint64_t ScanSteps(const jpeg_decompress_struct& info);

  // The steps of the coefficients of `block`, which the scan libjpeg is in
  // has just decoded: for an arithmetic-coded scan every coefficient of its
  // band up to the block's last that is not zero, and the end of the block
  // after it; none for a Huffman-coded one, whose every symbol costs bits.
  static uint64_t DecodedBlockSteps(const jpeg_decompress_struct& info, const JCOEF* block);

  // The bytes of coefficients a picture of several scans keeps, in whole
  // MCUs, which libjpeg fills with zeros before the first scan; none for a
  // picture of one scan.
  static uint64_t CoefficientMemory(const jpeg_decompress_struct& info);

  // The steps of filling that memory and of turning the coefficients into
  // rows at the scale set in `info` and handing them on.
  static uint64_t OutputSteps(const jpeg_decompress_struct& info);

  // The steps of the whole picture its frame describes, written as
  // encoders write it: for a progressive picture the longest scan script
  // real encoders use, with every scan's worst content, its memory and its
  // output.
  static uint64_t ReferenceSteps(const jpeg_decompress_struct& info);
};

#endif
