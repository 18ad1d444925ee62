// Zero-copy streams over byte arrays and strings, and the adaptors that turn
// a plain read/write source into a buffered zero-copy stream.
#ifndef KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_IMPL_LITE_H
#define KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_IMPL_LITE_H

#include <memory>
#include <string>

#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace io {

// Input over a caller's byte array, handed out in blocks of `block_size`
// (the whole array in one block when it is 0 or less).
class ArrayInputStream : public ZeroCopyInputStream {
 public:
  ArrayInputStream(const void* data, int size, int block_size = -1);
  ~ArrayInputStream() override;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  const uint8* const data_;
  const int size_;
  const int block_size_;
  int position_;
  int last_returned_size_;  // 0 when BackUp() is not allowed
};

// Output into a caller's byte array.
class ArrayOutputStream : public ZeroCopyOutputStream {
 public:
  ArrayOutputStream(void* data, int size, int block_size = -1);
  ~ArrayOutputStream() override;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64 ByteCount() const override;

 private:
  uint8* const data_;
  const int size_;
  const int block_size_;
  int position_;
  int last_returned_size_;
};

// Output appended to a caller's string, which grows geometrically.
class StringOutputStream : public ZeroCopyOutputStream {
 public:
  explicit StringOutputStream(string* target);
  ~StringOutputStream() override;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64 ByteCount() const override;

 private:
  static const int kMinimumSize = 16;
  string* target_;
};

// A plain source of bytes read into caller buffers.
class CopyingInputStream {
 public:
  virtual ~CopyingInputStream();
  // Bytes read, 0 at the end, negative on error.
  virtual int Read(void* buffer, int size) = 0;
  // Bytes skipped; the default reads and discards.
  virtual int Skip(int count);
};

// A plain sink of bytes written from caller buffers.
class CopyingOutputStream {
 public:
  virtual ~CopyingOutputStream();
  virtual bool Write(const void* buffer, int size) = 0;
};

class CopyingInputStreamAdaptor : public ZeroCopyInputStream {
 public:
  // A block size of 0 or less means 8192. The copying stream is not owned
  // unless SetOwnsCopyingStream(true).
  explicit CopyingInputStreamAdaptor(CopyingInputStream* copying_stream, int block_size = -1);
  ~CopyingInputStreamAdaptor() override;

  void SetOwnsCopyingStream(bool value) { owns_copying_stream_ = value; }

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  void AllocateBufferIfNeeded();
  void FreeBuffer();

  CopyingInputStream* copying_stream_;
  bool owns_copying_stream_;
  bool failed_;  // a read error stops the stream for good
  int64 position_;
  std::unique_ptr<uint8[]> buffer_;
  const int buffer_size_;
  int buffer_used_;
  int backup_bytes_;
};

class CopyingOutputStreamAdaptor : public ZeroCopyOutputStream {
 public:
  explicit CopyingOutputStreamAdaptor(CopyingOutputStream* copying_stream, int block_size = -1);
  // Flushes, then deletes an owned copying stream.
  ~CopyingOutputStreamAdaptor() override;

  // Writes out the buffered bytes.
  bool Flush();
  void SetOwnsCopyingStream(bool value) { owns_copying_stream_ = value; }

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64 ByteCount() const override;

 private:
  bool WriteBuffer();
  void AllocateBufferIfNeeded();
  void FreeBuffer();

  CopyingOutputStream* copying_stream_;
  bool owns_copying_stream_;
  bool failed_;  // a write error stops the stream for good
  int64 position_;
  std::unique_ptr<uint8[]> buffer_;
  const int buffer_size_;
  int buffer_used_;
};

// A writable pointer to a string's characters.
inline char* mutable_string_data(string* s) { return &(*s)[0]; }

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

#endif
