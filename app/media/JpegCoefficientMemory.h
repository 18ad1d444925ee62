#ifndef BRELLOW_APP_MEDIA_JPEGCOEFFICIENTMEMORY_H
#define BRELLOW_APP_MEDIA_JPEGCOEFFICIENTMEMORY_H

#include <memory>
#include <vector>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include "app/media/MappedMemory.h"

// The coefficients a JPEG of several scans keeps until its last, held in
// memory mapped for the picture alone (MappedMemory) rather than taken from
// the heap and zeroed by libjpeg, so that a picture's hundreds of megabytes
// of coefficients cost tens of page faults where they cost tens of
// thousands, the better part of decoding a large progressive picture; the
// mapping goes back whole when the picture is done.
//
// Installed in a decompressor, it takes over the block arrays of libjpeg's
// memory manager (requests, realisation, access and release), leaving the
// rest to it; the decompressor's client_data points at it.
class JpegCoefficientMemory {
 public:
  JpegCoefficientMemory() = default;
  ~JpegCoefficientMemory();
  JpegCoefficientMemory(const JpegCoefficientMemory&) = delete;
  JpegCoefficientMemory& operator=(const JpegCoefficientMemory&) = delete;

  // Takes over the block arrays of `info`, created and not yet started.
  void Install(jpeg_decompress_struct& info);

 private:
  struct Array {
    JDIMENSION blocksPerRow;
    JDIMENSION rows;
    JDIMENSION mostRowsAtOnce;
    std::vector<JBLOCKROW> rowStarts;
  };

  static JpegCoefficientMemory& Of(j_common_ptr info);
  static jvirt_barray_ptr Request(j_common_ptr info, int pool, boolean zeroed, JDIMENSION blocksPerRow, JDIMENSION rows,
                                  JDIMENSION mostRowsAtOnce);
  static void Realize(j_common_ptr info);
  static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION firstRow, JDIMENSION rows,
                            boolean writable);
  static void FreePool(j_common_ptr info, int pool);
  static void SelfDestruct(j_common_ptr info);
  void Release();

  std::vector<std::unique_ptr<Array>> _arrays;
  MappedMemory _memory;
  // libjpeg's own methods, for what is left to it.
  void (*_realize)(j_common_ptr) = nullptr;
  void (*_freePool)(j_common_ptr, int) = nullptr;
  void (*_selfDestruct)(j_common_ptr) = nullptr;
};

#endif
