#ifndef BRELLOW_APP_MEDIA_JPEGWORKCOUNT_H
#define BRELLOW_APP_MEDIA_JPEGWORKCOUNT_H

#include <cstdint>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include "app/media/JpegWork.h"

class PictureBudget;

// Counts what libjpeg does for a picture against its budget as it decodes
// (JpegWork): each scan before its first row, and each MCU of an
// arithmetic-coded scan by the decisions its values took.
//
// Those values are taken whole: libjpeg's arithmetic first scans shift
// each value by the scan's point transform as they store it, and a value
// past 16 bits so shifted loses its high bits, or all of them, which cost
// decisions all the same. Each MCU of such a scan is decoded into blocks
// of our own with the point transform off, where every value it stores is
// told apart from one it did not store, and then stored in libjpeg's
// blocks as libjpeg would have stored it.
class JpegWorkCount {
 public:
  // Counts the work of `info`, its header read, from `budget`, through its
  // progress monitor; `refuse`, which does not return, is called when a
  // scan's steps would pass the budget, after the refusal is logged.
  JpegWorkCount(jpeg_decompress_struct& info, PictureBudget& budget, void (*refuse)(j_decompress_ptr));
  JpegWorkCount(const JpegWorkCount&) = delete;
  JpegWorkCount& operator=(const JpegWorkCount&) = delete;

 private:
  using DecodeMcu = boolean (*)(j_decompress_ptr, JBLOCKROW*);

  static JpegWorkCount& Of(j_decompress_ptr info);
  static void StartScan(j_common_ptr common);
  static boolean DecodeCounted(j_decompress_ptr info, JBLOCKROW* blocks);
  // Decodes an MCU of a sequential or first scan through our own blocks
  // and stores its values in `blocks`; false when libjpeg suspends.
  bool DecodeFirstScan(j_decompress_ptr info, JBLOCKROW* blocks, uint64_t& decisions);
  [[noreturn]] void Refuse(j_decompress_ptr info);

  jpeg_progress_mgr _base;  // first: libjpeg hands back this address
  PictureBudget* _budget;
  void (*_refuse)(j_decompress_ptr);
  int _scan = 0;
  JpegWork::Scan _kind = JpegWork::Scan::kSequential;
  // libjpeg's own decoding of an MCU in the arithmetic-coded scan under
  // way, and where in that scan it is.
  DecodeMcu _decodeMcu = nullptr;
  uint64_t _mcu = 0;
  // The last DC of each component of the scan, as the decoder keeps it.
  int _lastDc[MAX_COMPS_IN_SCAN] = {};
  JBLOCK _ours[D_MAX_BLOCKS_IN_MCU];
  JBLOCK _before;
};

#endif
