/*
 * Implements zero-copy streams over caller memory, over a string, and over any object that can
 * only copy bytes in or out. The array streams lend slices of the caller's memory of at most
 * block_size bytes. The string stream grows its target and lends the new tail. The copying
 * adaptors keep one heap buffer, allocated on first use, between the zero-copy caller and the
 * Read, Write or Skip calls. BackUp is allowed only directly after a successful Next: the array
 * streams enforce this with last_returned_size_, the input adaptor with backup_bytes_, and the
 * output adaptor by requiring a full buffer.
 */
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"

#include <string.h>

#include <algorithm>

namespace korvane {
namespace wyreform {
namespace io {

namespace {

// Buffer size of the copying adaptors when block_size is not positive.
const int kDefaultBlockSize = 8192;

}  // namespace

// ---------------------------------------------------------------------------

ArrayInputStream::ArrayInputStream(const void* data, int size, int block_size)
    : data_(reinterpret_cast<const uint8*>(data)),
      size_(size),
      block_size_(block_size > 0 ? block_size : size),
      position_(0),
      last_returned_size_(0) {}

ArrayInputStream::~ArrayInputStream() {}

bool ArrayInputStream::Next(const void** data, int* size) {
  if (position_ < size_) {
    // Example: size 100, block size 30 gives buffers of 30, 30, 30 and 10, then false.
    last_returned_size_ = std::min(block_size_, size_ - position_);
    *data = data_ + position_;
    *size = last_returned_size_;
    position_ += last_returned_size_;
    return true;
  }
  // Cleared so that a BackUp after a failed Next fails its check.
  last_returned_size_ = 0;
  return false;
}

void ArrayInputStream::BackUp(int count) {
  WYREFORM_CHECK_GT(last_returned_size_, 0)
      << "BackUp() can only be called after a successful Next().";
  WYREFORM_CHECK_LE(count, last_returned_size_);
  WYREFORM_CHECK_GE(count, 0);
  position_ -= count;
  // Zeroing it makes a second BackUp in a row abort.
  last_returned_size_ = 0;
}

bool ArrayInputStream::Skip(int count) {
  WYREFORM_CHECK_GE(count, 0);
  last_returned_size_ = 0;
  // A skip past the end moves to the end and reports failure.
  if (count > size_ - position_) {
    position_ = size_;
    return false;
  }
  position_ += count;
  return true;
}

int64 ArrayInputStream::ByteCount() const { return position_; }

// ---------------------------------------------------------------------------

ArrayOutputStream::ArrayOutputStream(void* data, int size, int block_size)
    : data_(reinterpret_cast<uint8*>(data)),
      size_(size),
      block_size_(block_size > 0 ? block_size : size),
      position_(0),
      last_returned_size_(0) {}

ArrayOutputStream::~ArrayOutputStream() {}

bool ArrayOutputStream::Next(void** data, int* size) {
  if (position_ < size_) {
    last_returned_size_ = std::min(block_size_, size_ - position_);
    *data = data_ + position_;
    *size = last_returned_size_;
    position_ += last_returned_size_;
    return true;
  }
  last_returned_size_ = 0;
  return false;
}

void ArrayOutputStream::BackUp(int count) {
  WYREFORM_CHECK_GT(last_returned_size_, 0)
      << "BackUp() can only be called after a successful Next().";
  WYREFORM_CHECK_LE(count, last_returned_size_);
  WYREFORM_CHECK_GE(count, 0);
  position_ -= count;
  last_returned_size_ = 0;
}

int64 ArrayOutputStream::ByteCount() const { return position_; }

// ---------------------------------------------------------------------------

StringOutputStream::StringOutputStream(string* target) : target_(target) {}

StringOutputStream::~StringOutputStream() {}

bool StringOutputStream::Next(void** data, int* size) {
  int old_size = static_cast<int>(target_->size());
  // The whole gap between the old size and the new size is lent; the caller must BackUp whatever
  // it leaves unwritten, or the string keeps those bytes. Example: size 100 equal to capacity
  // grows to 200 and lends 100 bytes.
  if (old_size < static_cast<int>(target_->capacity())) {
    // Use the room the string already has.
    target_->resize(target_->capacity());
  } else {
    target_->resize(std::max(old_size * 2, static_cast<int>(kMinimumSize)));
  }
  *data = mutable_string_data(target_) + old_size;
  *size = static_cast<int>(target_->size()) - old_size;
  return true;
}

void StringOutputStream::BackUp(int count) {
  WYREFORM_CHECK_GE(count, 0);
  // The check is against the whole string, so a BackUp may reach into bytes from earlier Next
  // calls.
  WYREFORM_CHECK_LE(count, target_->size());
  target_->resize(target_->size() - count);
}

int64 StringOutputStream::ByteCount() const { return target_->size(); }

// ---------------------------------------------------------------------------

CopyingInputStream::~CopyingInputStream() {}

int CopyingInputStream::Skip(int count) {
  // Reads into a 4096-byte scratch buffer and stops early at end of input or error, returning the
  // short count.
  char junk[4096];
  int skipped = 0;
  while (skipped < count) {
    int bytes = Read(junk, std::min(count - skipped, static_cast<int>(sizeof(junk))));
    if (bytes <= 0) return skipped;
    skipped += bytes;
  }
  return skipped;
}

CopyingOutputStream::~CopyingOutputStream() {}

// ---------------------------------------------------------------------------

CopyingInputStreamAdaptor::CopyingInputStreamAdaptor(CopyingInputStream* copying_stream,
                                                     int block_size)
    : copying_stream_(copying_stream),
      owns_copying_stream_(false),
      failed_(false),
      position_(0),
      buffer_size_(block_size > 0 ? block_size : kDefaultBlockSize),
      buffer_used_(0),
      backup_bytes_(0) {}

CopyingInputStreamAdaptor::~CopyingInputStreamAdaptor() {
  if (owns_copying_stream_) delete copying_stream_;
}

bool CopyingInputStreamAdaptor::Next(const void** data, int* size) {
  if (failed_) return false;
  AllocateBufferIfNeeded();
  // Backed-up bytes are returned before any new read; example: 8192 bytes read, then BackUp(100),
  // so this returns the 100 bytes at offset 8092.
  if (backup_bytes_ > 0) {
    *data = buffer_.get() + buffer_used_ - backup_bytes_;
    *size = backup_bytes_;
    backup_bytes_ = 0;
    return true;
  }
  buffer_used_ = copying_stream_->Read(buffer_.get(), buffer_size_);
  if (buffer_used_ <= 0) {
    // Only a negative Read makes failure sticky; end of input just frees the buffer, so a later
    // Next will try Read again.
    if (buffer_used_ < 0) failed_ = true;
    FreeBuffer();
    return false;
  }
  position_ += buffer_used_;
  *size = buffer_used_;
  *data = buffer_.get();
  return true;
}

void CopyingInputStreamAdaptor::BackUp(int count) {
  // Requires a buffer in use and no BackUp pending.
  WYREFORM_CHECK(backup_bytes_ == 0 && buffer_.get() != NULL)
      << " BackUp() can only be called after Next().";
  WYREFORM_CHECK_LE(count, buffer_used_)
      << " Can't back up over more bytes than were returned by the last call to Next().";
  WYREFORM_CHECK_GE(count, 0) << " Parameter to BackUp() can't be negative.";
  backup_bytes_ = count;
}

bool CopyingInputStreamAdaptor::Skip(int count) {
  WYREFORM_CHECK_GE(count, 0);
  if (failed_) return false;
  // Example: 100 bytes backed up and Skip(250) drops those 100, then asks the copying stream for
  // 150 more.
  if (backup_bytes_ >= count) {
    backup_bytes_ -= count;
    return true;
  }
  count -= backup_bytes_;
  backup_bytes_ = 0;
  int skipped = copying_stream_->Skip(count);
  position_ += skipped;
  return skipped == count;
}

// position_ counts bytes taken from the copying stream; backed-up bytes are not consumed yet.
int64 CopyingInputStreamAdaptor::ByteCount() const { return position_ - backup_bytes_; }

void CopyingInputStreamAdaptor::AllocateBufferIfNeeded() {
  if (buffer_.get() == NULL) buffer_.reset(new uint8[buffer_size_]);
}

void CopyingInputStreamAdaptor::FreeBuffer() {
  // Freeing while bytes are backed up would lose them.
  WYREFORM_CHECK_EQ(backup_bytes_, 0);
  buffer_used_ = 0;
  buffer_.reset();
}

// ---------------------------------------------------------------------------

CopyingOutputStreamAdaptor::CopyingOutputStreamAdaptor(CopyingOutputStream* copying_stream,
                                                       int block_size)
    : copying_stream_(copying_stream),
      owns_copying_stream_(false),
      failed_(false),
      position_(0),
      buffer_size_(block_size > 0 ? block_size : kDefaultBlockSize),
      buffer_used_(0) {}

CopyingOutputStreamAdaptor::~CopyingOutputStreamAdaptor() {
  // The flush result is lost; owns_copying_stream_ stays false unless it is set where it is
  // declared.
  WriteBuffer();
  if (owns_copying_stream_) delete copying_stream_;
}

bool CopyingOutputStreamAdaptor::Flush() { return WriteBuffer(); }

bool CopyingOutputStreamAdaptor::Next(void** data, int* size) {
  // Next always marks the buffer full, so a full buffer means nothing was backed up and must be
  // written out first.
  if (buffer_used_ == buffer_size_) {
    if (!WriteBuffer()) return false;
  }
  AllocateBufferIfNeeded();
  *data = buffer_.get() + buffer_used_;
  *size = buffer_size_ - buffer_used_;
  // Example with 8192 bytes: Next lends 8192, BackUp(8000) leaves 192 used, and the next Next
  // lends 8000 at offset 192.
  buffer_used_ = buffer_size_;
  return true;
}

void CopyingOutputStreamAdaptor::BackUp(int count) {
  WYREFORM_CHECK_GE(count, 0);
  // Only a full buffer shows that Next came last.
  WYREFORM_CHECK_EQ(buffer_used_, buffer_size_) << " BackUp() can only be called after Next().";
  WYREFORM_CHECK_LE(count, buffer_used_)
      << " Can't back up over more bytes than were returned by the last call to Next().";
  buffer_used_ -= count;
}

// Bytes already written plus those still waiting in the buffer.
int64 CopyingOutputStreamAdaptor::ByteCount() const { return position_ + buffer_used_; }

bool CopyingOutputStreamAdaptor::WriteBuffer() {
  if (failed_) return false;
  if (buffer_used_ == 0) return true;
  if (copying_stream_->Write(buffer_.get(), buffer_used_)) {
    position_ += buffer_used_;
    buffer_used_ = 0;
    return true;
  }
  // The failure is sticky: the buffered bytes are dropped, and later Flush calls return false
  // without writing.
  failed_ = true;
  FreeBuffer();
  return false;
}

void CopyingOutputStreamAdaptor::AllocateBufferIfNeeded() {
  if (buffer_ == NULL) buffer_.reset(new uint8[buffer_size_]);
}

void CopyingOutputStreamAdaptor::FreeBuffer() {
  buffer_used_ = 0;
  buffer_.reset();
}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane
