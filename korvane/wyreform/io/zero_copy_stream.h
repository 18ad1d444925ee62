// Byte streams that lend their own buffers instead of copying into the
// caller's: the layer under the coded streams.
#ifndef KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_H
#define KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_H

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace io {

class ZeroCopyInputStream {
 public:
  ZeroCopyInputStream() {}
  virtual ~ZeroCopyInputStream();
  ZeroCopyInputStream(const ZeroCopyInputStream&) = delete;
  ZeroCopyInputStream& operator=(const ZeroCopyInputStream&) = delete;

  // The next buffer of input, valid until the next call on the stream. False
  // at the end of the stream or after a read error. The buffer may be empty.
  virtual bool Next(const void** data, int* size) = 0;
  // Gives back the last `count` bytes of the most recent Next() buffer; only
  // directly after a successful Next(), with 0 <= count <= its size.
  virtual void BackUp(int count) = 0;
  // Skips `count` bytes; false when the end of the stream came first.
  virtual bool Skip(int count) = 0;
  // Total bytes read since the stream was created.
  virtual int64 ByteCount() const = 0;
};

class ZeroCopyOutputStream {
 public:
  ZeroCopyOutputStream() {}
  virtual ~ZeroCopyOutputStream();
  ZeroCopyOutputStream(const ZeroCopyOutputStream&) = delete;
  ZeroCopyOutputStream& operator=(const ZeroCopyOutputStream&) = delete;

  // A buffer for the caller to fill; everything handed out counts as
  // written. False when the stream takes no more output.
  virtual bool Next(void** data, int* size) = 0;
  // The last `count` bytes of the last Next() buffer were not written.
  virtual void BackUp(int count) = 0;
  // Total bytes written since the stream was created.
  virtual int64 ByteCount() const = 0;
};

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

#endif
