// Zero-copy streams over file descriptors and standard streams, and the two
// input combinators (concatenation and a byte limit).
#ifndef KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_IMPL_H
#define KORVANE_WYREFORM_IO_ZERO_COPY_STREAM_IMPL_H

#include <iosfwd>

#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace io {

// Input from a file descriptor through read(2). Does not close the
// descriptor unless SetCloseOnDelete(true).
class FileInputStream : public ZeroCopyInputStream {
 public:
  explicit FileInputStream(int file_descriptor, int block_size = -1);
  ~FileInputStream() override;

  bool Close();
  void SetCloseOnDelete(bool value) { copying_input_.SetCloseOnDelete(value); }
  // The error number of the last failed call, 0 when none.
  int GetErrno() { return copying_input_.GetErrno(); }

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  class CopyingFileInputStream : public CopyingInputStream {
   public:
    explicit CopyingFileInputStream(int file_descriptor);
    ~CopyingFileInputStream() override;

    bool Close();
    void SetCloseOnDelete(bool value) { close_on_delete_ = value; }
    int GetErrno() { return errno_; }

    int Read(void* buffer, int size) override;
    int Skip(int count) override;

   private:
    const int file_;
    bool close_on_delete_;
    bool is_closed_;
    int errno_;
    bool previous_seek_failed_;
  };

  CopyingFileInputStream copying_input_;
  CopyingInputStreamAdaptor impl_;
};

// Output to a file descriptor through write(2). Flushes on destruction; does
// not close the descriptor unless SetCloseOnDelete(true).
class FileOutputStream : public ZeroCopyOutputStream {
 public:
  explicit FileOutputStream(int file_descriptor, int block_size = -1);
  ~FileOutputStream() override;

  // Flushes, then closes; true only when both succeeded.
  bool Close();
  bool Flush();
  void SetCloseOnDelete(bool value) { copying_output_.SetCloseOnDelete(value); }
  int GetErrno() { return copying_output_.GetErrno(); }

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64 ByteCount() const override;

 private:
  class CopyingFileOutputStream : public CopyingOutputStream {
   public:
    explicit CopyingFileOutputStream(int file_descriptor);
    ~CopyingFileOutputStream() override;

    bool Close();
    void SetCloseOnDelete(bool value) { close_on_delete_ = value; }
    int GetErrno() { return errno_; }

    bool Write(const void* buffer, int size) override;

   private:
    const int file_;
    bool close_on_delete_;
    bool is_closed_;
    int errno_;
  };

  CopyingFileOutputStream copying_output_;
  CopyingOutputStreamAdaptor impl_;
};

// Input from a standard input stream object (not owned).
class IstreamInputStream : public ZeroCopyInputStream {
 public:
  explicit IstreamInputStream(std::istream* stream, int block_size = -1);
  ~IstreamInputStream() override;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  class CopyingIstreamInputStream : public CopyingInputStream {
   public:
    explicit CopyingIstreamInputStream(std::istream* input);
    ~CopyingIstreamInputStream() override;
    int Read(void* buffer, int size) override;

   private:
    std::istream* input_;
  };

  CopyingIstreamInputStream copying_input_;
  CopyingInputStreamAdaptor impl_;
};

// Output to a standard output stream object (not owned); flushes its buffer
// into the stream on destruction.
class OstreamOutputStream : public ZeroCopyOutputStream {
 public:
  explicit OstreamOutputStream(std::ostream* stream, int block_size = -1);
  ~OstreamOutputStream() override;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64 ByteCount() const override;

 private:
  class CopyingOstreamOutputStream : public CopyingOutputStream {
   public:
    explicit CopyingOstreamOutputStream(std::ostream* output);
    ~CopyingOstreamOutputStream() override;
    bool Write(const void* buffer, int size) override;

   private:
    std::ostream* output_;
  };

  CopyingOstreamOutputStream copying_output_;
  CopyingOutputStreamAdaptor impl_;
};

// The streams of a caller's array, one after the other.
class ConcatenatingInputStream : public ZeroCopyInputStream {
 public:
  // The array must outlive this stream.
  ConcatenatingInputStream(ZeroCopyInputStream* const streams[], int count);
  ~ConcatenatingInputStream() override;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  ZeroCopyInputStream* const* streams_;
  int stream_count_;
  int64 bytes_retired_;
};

// At most `limit` bytes of another stream; gives back what it read beyond
// the limit when destroyed.
class LimitingInputStream : public ZeroCopyInputStream {
 public:
  LimitingInputStream(ZeroCopyInputStream* input, int64 limit);
  ~LimitingInputStream() override;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64 ByteCount() const override;

 private:
  ZeroCopyInputStream* input_;
  int64 limit_;  // negative after overshooting
};

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

#endif
