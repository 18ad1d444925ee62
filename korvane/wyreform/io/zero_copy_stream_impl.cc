/*
 * Adapts file descriptors and standard streams to the zero-copy interfaces, and combines other
 * input streams. Each file and standard-stream class pairs a copying object, which does the actual
 * read(2)/write(2) or stream call, with an adaptor that owns the buffer; every public stream
 * method forwards to the adaptor, which calls Read, Write or Skip on the copying object. The
 * copying member is declared before the adaptor, so it is built first and destroyed last, and the
 * adaptor's pointer to it stays valid throughout. The concatenating and limiting streams wrap
 * other zero-copy streams and keep only counters and positions of their own.
 */
#include "korvane/wyreform/io/zero_copy_stream_impl.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <istream>
#include <ostream>

namespace korvane {
namespace wyreform {
namespace io {

namespace {

// close() repeated while interrupted.
int close_no_eintr(int fd) {
  int result;
  do {
    // Only EINTR causes a retry; any other failure returns -1 and leaves errno for the caller to
    // read.
    result = close(fd);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

FileInputStream::FileInputStream(int file_descriptor, int block_size)
    : copying_input_(file_descriptor), impl_(&copying_input_, block_size) {}

FileInputStream::~FileInputStream() {}

// A second Close, or any Read or Skip after Close, aborts on the check in the copying object.
bool FileInputStream::Close() { return copying_input_.Close(); }

bool FileInputStream::Next(const void** data, int* size) { return impl_.Next(data, size); }
void FileInputStream::BackUp(int count) { impl_.BackUp(count); }
bool FileInputStream::Skip(int count) { return impl_.Skip(count); }
int64 FileInputStream::ByteCount() const { return impl_.ByteCount(); }

FileInputStream::CopyingFileInputStream::CopyingFileInputStream(int file_descriptor)
    : file_(file_descriptor),
      close_on_delete_(false),
      is_closed_(false),
      errno_(0),
      previous_seek_failed_(false) {}

FileInputStream::CopyingFileInputStream::~CopyingFileInputStream() {
  if (close_on_delete_) {
    if (!Close()) {
      WYREFORM_LOG(ERROR) << "close() failed: " << strerror(errno_);
    }
  }
}

bool FileInputStream::CopyingFileInputStream::Close() {
  WYREFORM_CHECK(!is_closed_);
  is_closed_ = true;
  // is_closed_ is set before close() runs, so a failed close still counts as closed and cannot be
  // retried.
  if (close_no_eintr(file_) != 0) {
    errno_ = errno;
    return false;
  }
  return true;
}

// Returns the byte count, 0 at end of file, or -1 on error with errno_ saved for GetErrno().
int FileInputStream::CopyingFileInputStream::Read(void* buffer, int size) {
  WYREFORM_CHECK(!is_closed_);
  int result;
  do {
    result = static_cast<int>(read(file_, buffer, size));
  } while (result < 0 && errno == EINTR);
  if (result < 0) errno_ = errno;
  return result;
}

int FileInputStream::CopyingFileInputStream::Skip(int count) {
  WYREFORM_CHECK(!is_closed_);
  // Once a seek has failed, later skips read and discard without trying lseek again.
  if (!previous_seek_failed_ && lseek(file_, count, SEEK_CUR) != static_cast<off_t>(-1)) {
    return count;
  }
  // Pipes and terminals cannot seek; remember that and read instead.
  previous_seek_failed_ = true;
  // The base Skip reads into a scratch buffer and returns how many bytes it actually got.
  return CopyingInputStream::Skip(count);
}

// ---------------------------------------------------------------------------

FileOutputStream::FileOutputStream(int file_descriptor, int block_size)
    : copying_output_(file_descriptor), impl_(&copying_output_, block_size) {}

// The flush result is lost here; the descriptor is closed afterwards only if close-on-delete was
// set, when copying_output_ is destroyed after impl_.
FileOutputStream::~FileOutputStream() { impl_.Flush(); }

bool FileOutputStream::Close() {
  // Flushing comes first so buffered bytes reach the descriptor before it closes; the close is
  // attempted even when the flush failed.
  bool flush_succeeded = impl_.Flush();
  return copying_output_.Close() && flush_succeeded;
}

bool FileOutputStream::Flush() { return impl_.Flush(); }

bool FileOutputStream::Next(void** data, int* size) { return impl_.Next(data, size); }
void FileOutputStream::BackUp(int count) { impl_.BackUp(count); }
int64 FileOutputStream::ByteCount() const { return impl_.ByteCount(); }

FileOutputStream::CopyingFileOutputStream::CopyingFileOutputStream(int file_descriptor)
    : file_(file_descriptor), close_on_delete_(false), is_closed_(false), errno_(0) {}

FileOutputStream::CopyingFileOutputStream::~CopyingFileOutputStream() {
  if (close_on_delete_) {
    if (!Close()) {
      WYREFORM_LOG(ERROR) << "close() failed: " << strerror(errno_);
    }
  }
}

bool FileOutputStream::CopyingFileOutputStream::Close() {
  WYREFORM_CHECK(!is_closed_);
  is_closed_ = true;
  if (close_no_eintr(file_) != 0) {
    errno_ = errno;
    return false;
  }
  return true;
}

bool FileOutputStream::CopyingFileOutputStream::Write(const void* buffer, int size) {
  WYREFORM_CHECK(!is_closed_);
  int total_written = 0;
  const uint8* buffer_base = reinterpret_cast<const uint8*>(buffer);
  // write() may accept fewer bytes than asked, so the loop continues from where it stopped.
  while (total_written < size) {
    int bytes;
    do {
      bytes = static_cast<int>(write(file_, buffer_base + total_written, size - total_written));
    } while (bytes < 0 && errno == EINTR);
    // A zero return counts as failure but leaves errno_ unchanged.
    if (bytes <= 0) {
      if (bytes < 0) errno_ = errno;
      return false;
    }
    total_written += bytes;
  }
  return true;
}

// ---------------------------------------------------------------------------

IstreamInputStream::IstreamInputStream(std::istream* input, int block_size)
    : copying_input_(input), impl_(&copying_input_, block_size) {}

IstreamInputStream::~IstreamInputStream() {}

bool IstreamInputStream::Next(const void** data, int* size) { return impl_.Next(data, size); }
void IstreamInputStream::BackUp(int count) { impl_.BackUp(count); }
bool IstreamInputStream::Skip(int count) { return impl_.Skip(count); }
int64 IstreamInputStream::ByteCount() const { return impl_.ByteCount(); }

IstreamInputStream::CopyingIstreamInputStream::CopyingIstreamInputStream(std::istream* input)
    : input_(input) {}

IstreamInputStream::CopyingIstreamInputStream::~CopyingIstreamInputStream() {}

int IstreamInputStream::CopyingIstreamInputStream::Read(void* buffer, int size) {
  input_->read(reinterpret_cast<char*>(buffer), size);
  // gcount() is the number of bytes actually read; a short read at end of stream still returns
  // that partial count.
  int result = static_cast<int>(input_->gcount());
  // -1 only when nothing was read and the failure was not end of stream; plain end of input
  // returns 0.
  if (result == 0 && input_->fail() && !input_->eof()) return -1;
  return result;
}

// ---------------------------------------------------------------------------

OstreamOutputStream::OstreamOutputStream(std::ostream* output, int block_size)
    : copying_output_(output), impl_(&copying_output_, block_size) {}

OstreamOutputStream::~OstreamOutputStream() { impl_.Flush(); }

bool OstreamOutputStream::Next(void** data, int* size) { return impl_.Next(data, size); }
void OstreamOutputStream::BackUp(int count) { impl_.BackUp(count); }
int64 OstreamOutputStream::ByteCount() const { return impl_.ByteCount(); }

OstreamOutputStream::CopyingOstreamOutputStream::CopyingOstreamOutputStream(std::ostream* output)
    : output_(output) {}

OstreamOutputStream::CopyingOstreamOutputStream::~CopyingOstreamOutputStream() {}

bool OstreamOutputStream::CopyingOstreamOutputStream::Write(const void* buffer, int size) {
  output_->write(reinterpret_cast<const char*>(buffer), size);
  // good() stays false after any earlier failure, so every later Write also fails.
  return output_->good();
}

// ---------------------------------------------------------------------------

ConcatenatingInputStream::ConcatenatingInputStream(ZeroCopyInputStream* const streams[],
                                                   int count)
    : streams_(streams), stream_count_(count), bytes_retired_(0) {}

ConcatenatingInputStream::~ConcatenatingInputStream() {}

bool ConcatenatingInputStream::Next(const void** data, int* size) {
  // An exhausted front stream adds its final ByteCount to bytes_retired_ and is dropped, so
  // ByteCount stays cumulative; empty streams are passed over in the same loop.
  while (stream_count_ > 0) {
    if (streams_[0]->Next(data, size)) return true;
    bytes_retired_ += streams_[0]->ByteCount();
    ++streams_;
    --stream_count_;
  }
  return false;
}

void ConcatenatingInputStream::BackUp(int count) {
  if (stream_count_ > 0) {
    streams_[0]->BackUp(count);
  } else {
    // All streams are exhausted here, so there is no buffer that could be backed up.
    WYREFORM_LOG(FATAL) << "Can't BackUp() after failed Next().";
  }
}

bool ConcatenatingInputStream::Skip(int count) {
  while (stream_count_ > 0) {
    // Example: front stream at 10 bytes, Skip(50), but only 20 bytes remain; it stops at 30
    // against a target of 60, so 30 more are skipped in the next stream.
    int64 target_byte_count = streams_[0]->ByteCount() + count;
    if (streams_[0]->Skip(count)) return true;
    int64 final_byte_count = streams_[0]->ByteCount();
    // A failed Skip must have stopped short of the target, or the leftover count would be zero or
    // negative.
    WYREFORM_CHECK_LT(final_byte_count, target_byte_count);
    count = static_cast<int>(target_byte_count - final_byte_count);
    bytes_retired_ += final_byte_count;
    ++streams_;
    --stream_count_;
  }
  return false;
}

int64 ConcatenatingInputStream::ByteCount() const {
  if (stream_count_ == 0) return bytes_retired_;
  return bytes_retired_ + streams_[0]->ByteCount();
}

// ---------------------------------------------------------------------------

LimitingInputStream::LimitingInputStream(ZeroCopyInputStream* input, int64 limit)
    : input_(input), limit_(limit) {}

LimitingInputStream::~LimitingInputStream() {
  // Give back what was read past the limit.
  if (limit_ < 0) input_->BackUp(static_cast<int>(-limit_));
}

// Example: limit_ 100 and the input lends 150 bytes; limit_ becomes -50 and the caller sees 100,
// while the hidden 50 stay lent until BackUp or destruction.
bool LimitingInputStream::Next(const void** data, int* size) {
  if (limit_ <= 0) return false;
  if (!input_->Next(data, size)) return false;
  limit_ -= *size;
  if (limit_ < 0) {
    // Hide the part beyond the limit.
    *size += static_cast<int>(limit_);
  }
  return true;
}

void LimitingInputStream::BackUp(int count) {
  if (limit_ < 0) {
    // The hidden overshoot goes back along with count; example: limit_ -50 and BackUp(30) backs up
    // 80, and limit_ becomes 30 because those 30 bytes can be read again.
    input_->BackUp(count - static_cast<int>(limit_));
    limit_ = count;
  } else {
    input_->BackUp(count);
    limit_ += count;
  }
}

bool LimitingInputStream::Skip(int count) {
  // A request beyond the limit skips only up to the limit and fails; with limit_ negative the
  // position is already at the limit, so nothing is skipped.
  if (count > limit_) {
    if (limit_ < 0) return false;
    input_->Skip(static_cast<int>(limit_));
    limit_ = 0;
    return false;
  }
  if (!input_->Skip(count)) return false;
  limit_ -= count;
  return true;
}

int64 LimitingInputStream::ByteCount() const {
  // Subtracts the overshoot bytes the caller never saw.
  if (limit_ < 0) return input_->ByteCount() + limit_;
  return input_->ByteCount();
}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane
