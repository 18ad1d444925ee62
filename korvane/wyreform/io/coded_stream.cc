/*
 * Buffered wire-format reading and writing over zero-copy streams. CodedInputStream reads from a
 * window [buffer_, buffer_end_) that Refresh fills from a ZeroCopyInputStream, or that is a
 * caller's array with no stream behind it. total_bytes_read_ is the stream offset just past
 * everything fetched, and bytes past the current or total limit are held back in
 * buffer_size_after_limit_ so reads stop there. The Slow and Fallback readers handle values that
 * cross a buffer boundary, and the destructor returns unread bytes to the input. CodedOutputStream
 * writes into buffers from its own Refresh, records a failed fetch in had_error_, and backs up
 * unused space when destroyed.
 */
#include "korvane/wyreform/io/coded_stream.h"

#include <string.h>

#include <algorithm>

namespace korvane {
namespace wyreform {
namespace io {

namespace {

// Longest encodings: a 32-bit value in 5 bytes, any varint in 10.
const int kMaxVarint32Bytes = 5;

// A zero-copy stream may hand out empty buffers; skip them.
inline bool NextNonEmpty(ZeroCopyInputStream* input, const void** data, int* size) {
  // Loops until Next yields a non-empty buffer or fails, so callers never see size 0 with success.
  bool success;
  do {
    success = input->Next(data, size);
  } while (success && *size == 0);
  return success;
}

}  // namespace

// ---------------------------------------------------------------------------
// CodedInputStream

CodedInputStream::CodedInputStream(ZeroCopyInputStream* input)
    : input_(input),
      buffer_(NULL),
      buffer_end_(NULL),
      total_bytes_read_(0),
      overflow_bytes_(0),
      last_tag_(0),
      legitimate_message_end_(false),
      current_limit_(kint32max),
      buffer_size_after_limit_(0),
      total_bytes_limit_(kDefaultTotalBytesLimit),
      total_bytes_warning_threshold_(kDefaultTotalBytesWarningThreshold),
      recursion_depth_(0),
      recursion_limit_(kDefaultRecursionLimit),
      incomplete_messages_(0),
      extension_pool_(NULL),
      extension_factory_(NULL) {
  // The first buffer is fetched at once; if that fails buffer_ stays NULL and the first read fails
  // instead.
  Refresh();
}

// The whole array counts as already read, and current_limit_ equals size, so reaching the array's
// end is a limit; with input_ NULL, Refresh can never add more.
CodedInputStream::CodedInputStream(const uint8* buffer, int size)
    : input_(NULL),
      buffer_(buffer),
      buffer_end_(buffer + size),
      total_bytes_read_(size),
      overflow_bytes_(0),
      last_tag_(0),
      legitimate_message_end_(false),
      current_limit_(size),
      buffer_size_after_limit_(0),
      total_bytes_limit_(kDefaultTotalBytesLimit),
      total_bytes_warning_threshold_(kDefaultTotalBytesWarningThreshold),
      recursion_depth_(0),
      recursion_limit_(kDefaultRecursionLimit),
      incomplete_messages_(0),
      extension_pool_(NULL),
      extension_factory_(NULL) {
  // An array beyond the total limit is cut at the limit.
  RecomputeBufferLimits();
}

CodedInputStream::~CodedInputStream() {
  // Unread bytes are handed back so whoever uses the input next resumes right after the last byte
  // consumed here.
  if (input_ != NULL) BackUpInputToCurrentPosition();
}

void CodedInputStream::BackUpInputToCurrentPosition() {
  // The input delivered the hidden after-limit and overflow bytes too, so all of them go back.
  int backup_bytes = BufferSize() + buffer_size_after_limit_ + overflow_bytes_;
  if (backup_bytes > 0) {
    input_->BackUp(backup_bytes);
    // overflow_bytes_ is not subtracted: Refresh never added those bytes to total_bytes_read_, it
    // capped the count at kint32max instead.
    total_bytes_read_ -= BufferSize() + buffer_size_after_limit_;
    // Emptying the window makes a second call back up nothing.
    buffer_end_ = buffer_;
    buffer_size_after_limit_ = 0;
    overflow_bytes_ = 0;
  }
}

int CodedInputStream::BytesUntilLimit() const {
  // -1 means no limit is active, since current_limit_ stays at kint32max until one is set.
  if (current_limit_ == kint32max) return -1;
  return current_limit_ - CurrentPosition();
}

void CodedInputStream::SetTotalBytesLimit(int total_bytes_limit, int warning_threshold) {
  // A limit already passed is raised to the current position, so the next Refresh stops there
  // rather than reading further.
  total_bytes_limit_ = std::max(CurrentPosition(), total_bytes_limit);
  // Any negative threshold becomes -1, which Refresh treats as warnings off.
  total_bytes_warning_threshold_ = warning_threshold < 0 ? -1 : warning_threshold;
  RecomputeBufferLimits();
}

void CodedInputStream::SetRecursionLimit(int limit) { recursion_limit_ = limit; }

void CodedInputStream::PrintTotalBytesLimitError() {
  WYREFORM_LOG(ERROR) << "A protocol message was rejected because it was too big (more than "
                      << total_bytes_limit_
                      << " bytes).  To increase the limit (or to disable these warnings), see "
                         "CodedInputStream::SetTotalBytesLimit() in "
                         "korvane/wyreform/io/coded_stream.";
}

// Example: count 10 with 4 bytes buffered and no limit inside the buffer leaves 6 to skip in the
// input; if the nearer limit is only 3 bytes away, those 3 are skipped, total_bytes_read_ lands on
// the limit, and false is returned.
bool CodedInputStream::Skip(int count) {
  if (count < 0) return false;
  const int original_buffer_size = BufferSize();
  if (count <= original_buffer_size) {
    Advance(count);
    return true;
  }
  if (buffer_size_after_limit_ > 0) {
    // A limit lies inside this buffer: nothing beyond it may be skipped.
    Advance(original_buffer_size);
    return false;
  }
  count -= original_buffer_size;
  // The rest is skipped directly in the input, so the window is dropped and the next read must
  // Refresh.
  buffer_ = NULL;
  buffer_end_ = buffer_;

  // Whichever of the pushed limit and the total limit comes first bounds the skip.
  int closest_limit = std::min(current_limit_, total_bytes_limit_);
  int bytes_until_limit = closest_limit - total_bytes_read_;
  if (bytes_until_limit < count) {
    if (bytes_until_limit > 0) {
      total_bytes_read_ = closest_limit;
      input_->Skip(bytes_until_limit);
    }
    return false;
  }
  total_bytes_read_ += count;
  return input_->Skip(count);
}

// Refreshes only when the window is empty, then exposes the unread bytes without consuming them.
bool CodedInputStream::GetDirectBufferPointer(const void** data, int* size) {
  if (BufferSize() == 0 && !Refresh()) return false;
  *data = buffer_;
  *size = BufferSize();
  return true;
}

bool CodedInputStream::ReadRaw(void* buffer, int size) {
  if (size < 0) return false;
  uint8* out = reinterpret_cast<uint8*>(buffer);
  int current_buffer_size;
  // Copies whole buffers and refreshes until the remainder fits. On failure, the bytes already
  // copied stay consumed and out holds a partial result.
  while ((current_buffer_size = BufferSize()) < size) {
    if (current_buffer_size > 0) memcpy(out, buffer_, current_buffer_size);
    out += current_buffer_size;
    size -= current_buffer_size;
    Advance(current_buffer_size);
    if (!Refresh()) return false;
  }
  if (size > 0) memcpy(out, buffer_, size);
  Advance(size);
  return true;
}

bool CodedInputStream::ReadString(string* buffer, int size) {
  if (size < 0) return false;
  if (BufferSize() >= size) {
    buffer->assign(reinterpret_cast<const char*>(buffer_), size);
    Advance(size);
    return true;
  }
  // Appended buffer by buffer: the string grows with the bytes that really
  // arrive, never with what the length promised.
  buffer->clear();
  int current_buffer_size;
  while ((current_buffer_size = BufferSize()) < size) {
    if (current_buffer_size > 0) {
      buffer->append(reinterpret_cast<const char*>(buffer_), current_buffer_size);
    }
    size -= current_buffer_size;
    Advance(current_buffer_size);
    if (!Refresh()) return false;
  }
  buffer->append(reinterpret_cast<const char*>(buffer_), size);
  Advance(size);
  return true;
}

// The fixed-width value may straddle buffers, so its bytes are gathered into a local array by
// ReadRaw and then decoded.
bool CodedInputStream::ReadLittleEndian32Slow(uint32* value) {
  uint8 bytes[sizeof(*value)];
  if (!ReadRaw(bytes, sizeof(bytes))) return false;
  ReadLittleEndian32FromArray(bytes, value);
  return true;
}

bool CodedInputStream::ReadLittleEndian64Slow(uint64* value) {
  uint8 bytes[sizeof(*value)];
  if (!ReadRaw(bytes, sizeof(bytes))) return false;
  ReadLittleEndian64FromArray(bytes, value);
  return true;
}

inline bool CodedInputStream::ReadVarint64InPlace(uint64* value) {
  // The caller made sure the varint cannot run past the buffer; longer than
  // 10 bytes is malformed, and then nothing is consumed.
  const uint8* end = DecodeVarint64InPlace(buffer_, value);
  if (end == NULL) return false;
  buffer_ = end;
  return true;
}

// Decodes one byte at a time, refreshing as needed. Example: bytes 0x96 0x01 give 0x16 | (0x01 <<
// 7) = 150. Bytes consumed before a failure stay consumed.
bool CodedInputStream::ReadVarint64Fallback(uint64* value) {
  uint64 result = 0;
  int count = 0;
  uint8 b;
  do {
    // Checked before reading, so an eleventh byte with a continuation bit already set rejects the
    // varint.
    if (count == kMaxVarintBytes) return false;
    while (buffer_ == buffer_end_) {
      if (!Refresh()) return false;
    }
    b = *buffer_;
    result |= static_cast<uint64>(b & 0x7F) << (7 * count);
    Advance(1);
    ++count;
  } while (b & 0x80);
  *value = result;
  return true;
}

bool CodedInputStream::ReadVarint32Slow(uint32* value) {
  uint64 result;
  // Decoded as 64 bits and then truncated, so a 10-byte encoding of a negative int32 is accepted
  // and keeps its low 32 bits.
  bool ok = CanDecodeInPlace() ? ReadVarint64InPlace(&result) : ReadVarint64Fallback(&result);
  if (!ok) return false;
  *value = static_cast<uint32>(result);
  return true;
}

bool CodedInputStream::ReadVarint64Slow(uint64* value) {
  if (CanDecodeInPlace()) return ReadVarint64InPlace(value);
  return ReadVarint64Fallback(value);
}

// A return of 0 means end or error; legitimate_message_end_ tells the caller which.
uint32 CodedInputStream::ReadTagSlow() {
  // A single byte below 0x80 is a whole tag and needs no varint decoding.
  if (buffer_ < buffer_end_ && buffer_[0] < 0x80) {
    uint32 tag = buffer_[0];
    Advance(1);
    return tag;
  }
  if (CanDecodeInPlace()) {
    uint64 tag;
    if (!ReadVarint64InPlace(&tag)) return 0;
    return static_cast<uint32>(tag);
  }
  while (buffer_ == buffer_end_) {
    // A limit inside this buffer: a clean end unless it is the total limit.
    if (buffer_size_after_limit_ > 0 && CurrentPosition() < total_bytes_limit_) {
      legitimate_message_end_ = true;
      return 0;
    }
    if (!Refresh()) {
      // Reaching the total bytes limit is not a clean end.
      legitimate_message_end_ =
          CurrentPosition() < total_bytes_limit_ || total_bytes_limit_ == current_limit_;
      return 0;
    }
  }
  if (buffer_[0] < 0x80) {
    uint32 tag = buffer_[0];
    Advance(1);
    return tag;
  }
  uint64 tag;
  if (!ReadVarint64Fallback(&tag)) return 0;
  return static_cast<uint32>(tag);
}

bool CodedInputStream::Refresh() {
  // Precondition: only called once the current window is exhausted.
  WYREFORM_CHECK_EQ(0, BufferSize());

  // Any of these means the stream sits at a limit, so no new buffer may be fetched.
  if (buffer_size_after_limit_ > 0 || overflow_bytes_ > 0 ||
      total_bytes_read_ == current_limit_) {
    // A limit has been reached.
    if (total_bytes_read_ - buffer_size_after_limit_ >= total_bytes_limit_ &&
        total_bytes_limit_ != current_limit_) {
      PrintTotalBytesLimitError();
    }
    return false;
  }
  if (input_ == NULL) return false;

  if (total_bytes_warning_threshold_ >= 0 &&
      total_bytes_read_ >= total_bytes_warning_threshold_) {
    WYREFORM_LOG(WARNING) << "Reading dangerously large protocol message.  If the message turns "
                             "out to be larger than "
                          << total_bytes_limit_
                          << " bytes, parsing will be halted for security reasons.  To increase "
                             "the limit (or to disable these warnings), see "
                             "CodedInputStream::SetTotalBytesLimit() in "
                             "korvane/wyreform/io/coded_stream.";
    // Set to -1 so the warning appears at most once per stream.
    total_bytes_warning_threshold_ = -1;
  }

  const void* void_buffer;
  int buffer_size;
  if (!NextNonEmpty(input_, &void_buffer, &buffer_size)) {
    buffer_ = NULL;
    buffer_end_ = NULL;
    return false;
  }
  WYREFORM_CHECK_GE(buffer_size, 0);
  buffer_ = reinterpret_cast<const uint8*>(void_buffer);
  buffer_end_ = buffer_ + buffer_size;

  // Overflow example: with total_bytes_read_ at kint32max - 10 and a 30-byte buffer,
  // overflow_bytes_ is 20, only 10 bytes stay visible, and the count is pinned at kint32max.
  if (total_bytes_read_ <= kint32max - buffer_size) {
    total_bytes_read_ += buffer_size;
  } else {
    // Positions are ints: the bytes past 2^31 - 1 are hidden and given
    // back to the input on destruction.
    overflow_bytes_ = total_bytes_read_ - (kint32max - buffer_size);
    buffer_end_ -= overflow_bytes_;
    total_bytes_read_ = kint32max;
  }
  // Bytes beyond the active limits are then moved out of the window into buffer_size_after_limit_.
  RecomputeBufferLimits();
  return true;
}

// ---------------------------------------------------------------------------
// CodedOutputStream

CodedOutputStream::CodedOutputStream(ZeroCopyOutputStream* output)
    : output_(output), buffer_(NULL), buffer_size_(0), total_bytes_(0), had_error_(false) {
  Refresh();
  // A failed first fetch counts only when something is written.
  had_error_ = false;
}

CodedOutputStream::~CodedOutputStream() {
  if (buffer_size_ > 0) output_->BackUp(buffer_size_);
}

bool CodedOutputStream::Refresh() {
  void* void_buffer;
  // total_bytes_ counts whole buffers received, including space not yet written.
  if (output_->Next(&void_buffer, &buffer_size_)) {
    buffer_ = reinterpret_cast<uint8*>(void_buffer);
    total_bytes_ += buffer_size_;
    return true;
  }
  buffer_ = NULL;
  buffer_size_ = 0;
  had_error_ = true;
  return false;
}

bool CodedOutputStream::Skip(int count) {
  if (count < 0) return false;
  // Skipped bytes keep whatever the output buffers held; only the position moves.
  while (count > buffer_size_) {
    count -= buffer_size_;
    if (!Refresh()) return false;
  }
  Advance(count);
  return true;
}

bool CodedOutputStream::GetDirectBufferPointer(void** data, int* size) {
  if (buffer_size_ == 0 && !Refresh()) return false;
  *data = buffer_;
  *size = buffer_size_;
  return true;
}

void CodedOutputStream::WriteRaw(const void* data, int size) {
  const uint8* in = reinterpret_cast<const uint8*>(data);
  while (buffer_size_ < size) {
    // Filling the rest of the buffer needs no Advance: Refresh replaces buffer_ and buffer_size_.
    // If Refresh fails, the remaining data is dropped and had_error_ is set.
    if (buffer_size_ > 0) memcpy(buffer_, in, buffer_size_);
    size -= buffer_size_;
    in += buffer_size_;
    if (!Refresh()) return;
  }
  if (size > 0) memcpy(buffer_, in, size);
  Advance(size);
}

void CodedOutputStream::WriteLittleEndian32(uint32 value) {
  // Writes in place when 4 bytes fit; otherwise it stages the bytes so WriteRaw can split them
  // across buffers.
  if (buffer_size_ >= 4) {
    WriteLittleEndian32ToArray(value, buffer_);
    Advance(4);
  } else {
    uint8 bytes[4];
    WriteLittleEndian32ToArray(value, bytes);
    WriteRaw(bytes, sizeof(bytes));
  }
}

void CodedOutputStream::WriteLittleEndian64(uint64 value) {
  if (buffer_size_ >= 8) {
    WriteLittleEndian64ToArray(value, buffer_);
    Advance(8);
  } else {
    uint8 bytes[8];
    WriteLittleEndian64ToArray(value, bytes);
    WriteRaw(bytes, sizeof(bytes));
  }
}

void CodedOutputStream::WriteVarint32(uint32 value) {
  // Five bytes of room hold any 32-bit varint; Advance then moves by the real length, e.g. 2 bytes
  // for 300.
  if (buffer_size_ >= kMaxVarint32Bytes) {
    uint8* end = WriteVarint32ToArray(value, buffer_);
    Advance(static_cast<int>(end - buffer_));
  } else {
    uint8 bytes[kMaxVarint32Bytes];
    uint8* end = WriteVarint32ToArray(value, bytes);
    WriteRaw(bytes, static_cast<int>(end - bytes));
  }
}

void CodedOutputStream::WriteVarint64(uint64 value) {
  // kMaxVarintBytes, 10, covers any 64-bit varint, so the in-place write cannot overrun.
  if (buffer_size_ >= CodedInputStream::kMaxVarintBytes) {
    uint8* end = WriteVarint64ToArray(value, buffer_);
    Advance(static_cast<int>(end - buffer_));
  } else {
    uint8 bytes[CodedInputStream::kMaxVarintBytes];
    uint8* end = WriteVarint64ToArray(value, bytes);
    WriteRaw(bytes, static_cast<int>(end - bytes));
  }
}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane
