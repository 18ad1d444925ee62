// Reading and writing the wire format: tags, varints, little-endian numbers
// and length-delimited data over a byte array or a zero-copy stream.
//
// The reader never trusts what it reads: every malformed or over-limit input
// makes a read return false (a tag read returns 0), and the stream stops at
// 67108864 bytes in total and at 64 levels of nesting by default.
#ifndef KORVANE_WYREFORM_IO_CODED_STREAM_H
#define KORVANE_WYREFORM_IO_CODED_STREAM_H

#include <string.h>

#include <string>

#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

class DescriptorPool;
class MessageFactory;

namespace io {

class CodedInputStream {
 public:
  // Reads from a zero-copy stream; the first buffer is fetched at once.
  explicit CodedInputStream(ZeroCopyInputStream* input);
  // Reads a flat array, which must outlive the stream. Nothing is copied.
  CodedInputStream(const uint8* buffer, int size);
  // Gives the unread bytes back to the zero-copy stream, so that it stands
  // right after the last byte consumed.
  ~CodedInputStream();

  CodedInputStream(const CodedInputStream&) = delete;
  CodedInputStream& operator=(const CodedInputStream&) = delete;

  // True when reading an array rather than a stream.
  inline bool IsFlat() const { return input_ == NULL; }

  // Skips `count` bytes; false for a negative count or when a limit or the
  // end of the input comes first.
  bool Skip(int count);

  // The current buffer, without consuming it; refills when it is empty.
  // False at the end.
  bool GetDirectBufferPointer(const void** data, int* size);
  // The same without a refill; an empty buffer gives size 0.
  inline void GetDirectBufferPointerInline(const void** data, int* size);

  // When `size` bytes are buffered, their start, advancing over them;
  // otherwise NULL and nothing changes.
  WYREFORM_ALWAYS_INLINE const uint8* GetDirectBufferForNBytesAndAdvance(int size) {
    if (size < 0 || BufferSize() < size) return NULL;
    const uint8* result = buffer_;
    Advance(size);
    return result;
  }

  // Copies `size` bytes; false when the input ends first.
  bool ReadRaw(void* buffer, int size);

  // Reads `size` bytes into `buffer`, replacing its contents. Large
  // payloads are gathered buffer by buffer: the declared size is never used
  // to reserve memory ahead of the data.
  bool ReadString(string* buffer, int size);
  inline bool InternalReadStringInline(string* buffer, int size);

  bool ReadLittleEndian32(uint32* value);
  bool ReadLittleEndian64(uint64* value);
  static const uint8* ReadLittleEndian32FromArray(const uint8* buffer, uint32* value);
  static const uint8* ReadLittleEndian64FromArray(const uint8* buffer, uint64* value);

  // A varint of up to 10 bytes; the 32-bit form keeps the low 32 bits.
  WYREFORM_ALWAYS_INLINE bool ReadVarint32(uint32* value);
  WYREFORM_ALWAYS_INLINE bool ReadVarint64(uint64* value);

  // The next tag, or 0 at a clean end, at a limit, on a malformed tag or on
  // a literal zero byte. Only the first two set ConsumedEntireMessage().
  WYREFORM_ALWAYS_INLINE uint32 ReadTag();

  // Consumes the next bytes when they are exactly the encoding of `expected`
  // (tags below 16384 only); never refills.
  WYREFORM_ALWAYS_INLINE bool ExpectTag(uint32 expected);
  // The same on a raw array; the position after the tag, or NULL.
  static inline const uint8* ExpectTagFromArray(const uint8* buffer, uint32 expected);

  // True only when the buffer ends exactly at a pushed limit; then records a
  // clean end as if a tag read had stopped there.
  WYREFORM_ALWAYS_INLINE bool ExpectAtEnd();

  inline bool LastTagWas(uint32 expected) { return last_tag_ == expected; }
  // Whether the tag read that ended the last merge met a clean end.
  inline bool ConsumedEntireMessage() { return legitimate_message_end_; }

  // Absolute position at which reading stops; opaque to callers.
  typedef int Limit;

  // From the current position, reading stops after `byte_limit` more bytes.
  // A negative or overflowing limit sets no new bound; a limit never
  // reaches past the one in force. Returns the previous limit.
  WYREFORM_ALWAYS_INLINE Limit PushLimit(int byte_limit);
  // Restores a limit returned by PushLimit and clears the clean-end flag.
  WYREFORM_ALWAYS_INLINE void PopLimit(Limit limit) {
    current_limit_ = limit;
    RecomputeBufferLimits();
    legitimate_message_end_ = false;
  }
  // Bytes left before the current limit, -1 when there is none.
  int BytesUntilLimit() const;
  // Bytes consumed since the stream was made.
  WYREFORM_ALWAYS_INLINE int CurrentPosition() const {
    return total_bytes_read_ - (BufferSize() + buffer_size_after_limit_);
  }

  // The total limit becomes the larger of `total_bytes_limit` and the
  // current position; a negative threshold disables the warning.
  void SetTotalBytesLimit(int total_bytes_limit, int warning_threshold);

  void SetRecursionLimit(int limit);
  // Adds one level; false when the depth now exceeds the limit.
  WYREFORM_ALWAYS_INLINE bool IncrementRecursionDepth() {
    ++recursion_depth_;
    return recursion_depth_ <= recursion_limit_;
  }
  WYREFORM_ALWAYS_INLINE void DecrementRecursionDepth() {
    if (recursion_depth_ > 0) --recursion_depth_;
  }

  // Counts the parsed messages that may lack a required field: a generated
  // parser notes its message where it ends without one, the
  // reflection-based parser and messages with extensions always. A parse
  // into a cleared message that noted none needs no walk over the result
  // for missing fields.
  inline void NoteIncompleteMessage() { ++incomplete_messages_; }
  inline int IncompleteMessages() const { return incomplete_messages_; }

  // Where the reflection-based parser looks extensions up; both NULL unless
  // a caller sets them.
  void SetExtensionRegistry(const DescriptorPool* pool, MessageFactory* factory) {
    extension_pool_ = pool;
    extension_factory_ = factory;
  }
  const DescriptorPool* GetExtensionPool() { return extension_pool_; }
  MessageFactory* GetExtensionFactory() { return extension_factory_; }

  static const int kDefaultTotalBytesLimit = 64 << 20;
  static const int kDefaultTotalBytesWarningThreshold = 32 << 20;
  static const int kDefaultRecursionLimit = 64;
  static const int kMaxVarintBytes = 10;

  // Out-of-line paths of the inline readers; generated code reaches them
  // through those.
  uint32 ReadTagSlow();
  bool ReadVarint32Slow(uint32* value);
  bool ReadVarint64Slow(uint64* value);
  bool ReadLittleEndian32Slow(uint32* value);
  bool ReadLittleEndian64Slow(uint64* value);
  // Fetches the next buffer; only called when the current one is empty.
  bool Refresh();
  // Gives the unread bytes back to the zero-copy stream.
  void BackUpInputToCurrentPosition();

 private:
  WYREFORM_ALWAYS_INLINE void Advance(int amount) { buffer_ += amount; }
  WYREFORM_ALWAYS_INLINE int BufferSize() const { return static_cast<int>(buffer_end_ - buffer_); }
  // Moves the end of the buffer to the closest limit.
  WYREFORM_ALWAYS_INLINE void RecomputeBufferLimits() {
    buffer_end_ += buffer_size_after_limit_;
    const int closest_limit = current_limit_ < total_bytes_limit_ ? current_limit_ : total_bytes_limit_;
    if (closest_limit < total_bytes_read_) {
      buffer_size_after_limit_ = total_bytes_read_ - closest_limit;
      buffer_end_ -= buffer_size_after_limit_;
    } else {
      buffer_size_after_limit_ = 0;
    }
  }
  void PrintTotalBytesLimitError();
  // Decodes a varint lying wholly in the buffer (10 bytes buffered or the
  // last buffered byte ends it).
  bool ReadVarint64InPlace(uint64* value);
  // Decodes a varint from `p`, which has at least kMaxVarintBytes bytes;
  // the position after it, or NULL when it is longer than that.
  static inline const uint8* DecodeVarint64InPlace(const uint8* p, uint64* value);
  bool ReadVarint64Fallback(uint64* value);
  bool CanDecodeInPlace() const {
    return BufferSize() >= 10 || (buffer_end_ > buffer_ && !(buffer_end_[-1] & 0x80));
  }

  ZeroCopyInputStream* input_;
  const uint8* buffer_;
  const uint8* buffer_end_;
  int total_bytes_read_;
  int overflow_bytes_;
  uint32 last_tag_;
  bool legitimate_message_end_;
  Limit current_limit_;
  int buffer_size_after_limit_;
  int total_bytes_limit_;
  int total_bytes_warning_threshold_;
  int recursion_depth_;
  int recursion_limit_;
  int incomplete_messages_;
  const DescriptorPool* extension_pool_;
  MessageFactory* extension_factory_;
};

class CodedOutputStream {
 public:
  // Fetches the first buffer at once; a failure there counts as an error
  // only when something is written later.
  explicit CodedOutputStream(ZeroCopyOutputStream* output);
  // Gives the unused part of the current buffer back to the stream.
  ~CodedOutputStream();

  CodedOutputStream(const CodedOutputStream&) = delete;
  CodedOutputStream& operator=(const CodedOutputStream&) = delete;

  // Advances over `count` bytes without writing them.
  bool Skip(int count);
  // The current buffer, without consuming it.
  bool GetDirectBufferPointer(void** data, int* size);
  // When `size` bytes are left in the buffer, their start, advancing over
  // them; otherwise NULL and nothing changes.
  inline uint8* GetDirectBufferForNBytesAndAdvance(int size);

  void WriteRaw(const void* buffer, int size);
  static inline uint8* WriteRawToArray(const void* buffer, int size, uint8* target);
  void WriteString(const string& str) { WriteRaw(str.data(), static_cast<int>(str.size())); }
  static inline uint8* WriteStringToArray(const string& str, uint8* target);

  void WriteLittleEndian32(uint32 value);
  static inline uint8* WriteLittleEndian32ToArray(uint32 value, uint8* target);
  void WriteLittleEndian64(uint64 value);
  static inline uint8* WriteLittleEndian64ToArray(uint64 value, uint8* target);

  void WriteVarint32(uint32 value);
  static inline uint8* WriteVarint32ToArray(uint32 value, uint8* target);
  void WriteVarint64(uint64 value);
  static inline uint8* WriteVarint64ToArray(uint64 value, uint8* target);

  // Negative values are written as the 10-byte varint of their 64-bit sign
  // extension.
  inline void WriteVarint32SignExtended(int32 value);
  static inline uint8* WriteVarint32SignExtendedToArray(int32 value, uint8* target);

  inline void WriteTag(uint32 value) { WriteVarint32(value); }
  static inline uint8* WriteTagToArray(uint32 value, uint8* target) {
    return WriteVarint32ToArray(value, target);
  }

  // From the highest set bit: every 7 bits take a byte (9/64 is just over
  // 1/7, and exact up to 64 bits).
  static inline int VarintSize32(uint32 value) {
    return static_cast<int>((31 - __builtin_clz(value | 1)) * 9 + 73) / 64;
  }
  static inline int VarintSize64(uint64 value) {
    return static_cast<int>((63 - __builtin_clzll(value | 1)) * 9 + 73) / 64;
  }
  static inline int VarintSize32SignExtended(int32 value) {
    return value < 0 ? 10 : VarintSize32(static_cast<uint32>(value));
  }

  // Bytes written so far.
  inline int ByteCount() const { return total_bytes_ - buffer_size_; }
  // Set once a write could not get a buffer; never cleared.
  inline bool HadError() const { return had_error_; }

 private:
  bool Refresh();
  inline void Advance(int amount) {
    buffer_ += amount;
    buffer_size_ -= amount;
  }

  ZeroCopyOutputStream* output_;
  uint8* buffer_;
  int buffer_size_;
  int total_bytes_;
  bool had_error_;
};

// ---------------------------------------------------------------------------
// Inline bodies.

// Each byte adds its seven bits and the first byte under 0x80 ends the
// varint. Every byte is added whole and the continuation bit of the byte
// before taken off with it (the "- 1"), so no byte needs masking; written out
// byte by byte, as the long varints of timestamps and sizes are common, so
// that no loop counter or shift is computed at run time.
inline const uint8* CodedInputStream::DecodeVarint64InPlace(const uint8* p, uint64* value) {
  uint64 result = p[0];
  uint64 b;
  if (result < 0x80) goto done1;
  b = p[1]; result += (b - 1) << 7; if (b < 0x80) goto done2;
  b = p[2]; result += (b - 1) << 14; if (b < 0x80) goto done3;
  b = p[3]; result += (b - 1) << 21; if (b < 0x80) goto done4;
  b = p[4]; result += (b - 1) << 28; if (b < 0x80) goto done5;
  b = p[5]; result += (b - 1) << 35; if (b < 0x80) goto done6;
  b = p[6]; result += (b - 1) << 42; if (b < 0x80) goto done7;
  b = p[7]; result += (b - 1) << 49; if (b < 0x80) goto done8;
  b = p[8]; result += (b - 1) << 56; if (b < 0x80) goto done9;
  b = p[9]; result += (b - 1) << 63; if (b < 0x80) goto done10;
  return NULL;
done1: *value = result; return p + 1;
done2: *value = result; return p + 2;
done3: *value = result; return p + 3;
done4: *value = result; return p + 4;
done5: *value = result; return p + 5;
done6: *value = result; return p + 6;
done7: *value = result; return p + 7;
done8: *value = result; return p + 8;
done9: *value = result; return p + 9;
done10: *value = result; return p + 10;
}

// One- and two-byte varints (small numbers, lengths of short strings and
// messages) are decoded here; longer ones out of line.
inline bool CodedInputStream::ReadVarint32(uint32* value) {
  if (BufferSize() >= 2) {
    if (buffer_[0] < 0x80) {
      *value = buffer_[0];
      Advance(1);
      return true;
    }
    if (buffer_[1] < 0x80) {
      *value = (buffer_[0] & 0x7Fu) | (static_cast<uint32>(buffer_[1]) << 7);
      Advance(2);
      return true;
    }
  } else if (buffer_ < buffer_end_ && *buffer_ < 0x80) {
    *value = *buffer_;
    Advance(1);
    return true;
  }
  return ReadVarint32Slow(value);
}

inline bool CodedInputStream::ReadVarint64(uint64* value) {
  if (BufferSize() >= 2) {
    if (buffer_[0] < 0x80) {
      *value = buffer_[0];
      Advance(1);
      return true;
    }
    if (buffer_[1] < 0x80) {
      *value = (buffer_[0] & 0x7Fu) | (static_cast<uint64>(buffer_[1]) << 7);
      Advance(2);
      return true;
    }
  } else if (buffer_ < buffer_end_ && *buffer_ < 0x80) {
    *value = *buffer_;
    Advance(1);
    return true;
  }
  return ReadVarint64Slow(value);
}

inline const uint8* CodedInputStream::ReadLittleEndian32FromArray(const uint8* buffer,
                                                                  uint32* value) {
  *value = static_cast<uint32>(buffer[0]) | (static_cast<uint32>(buffer[1]) << 8) |
           (static_cast<uint32>(buffer[2]) << 16) | (static_cast<uint32>(buffer[3]) << 24);
  return buffer + 4;
}

inline const uint8* CodedInputStream::ReadLittleEndian64FromArray(const uint8* buffer,
                                                                  uint64* value) {
  uint32 low, high;
  ReadLittleEndian32FromArray(buffer, &low);
  ReadLittleEndian32FromArray(buffer + 4, &high);
  *value = static_cast<uint64>(low) | (static_cast<uint64>(high) << 32);
  return buffer + 8;
}

inline bool CodedInputStream::ReadLittleEndian32(uint32* value) {
  if (BufferSize() >= 4) {
    buffer_ = ReadLittleEndian32FromArray(buffer_, value);
    return true;
  }
  return ReadLittleEndian32Slow(value);
}

inline bool CodedInputStream::ReadLittleEndian64(uint64* value) {
  if (BufferSize() >= 8) {
    buffer_ = ReadLittleEndian64FromArray(buffer_, value);
    return true;
  }
  return ReadLittleEndian64Slow(value);
}

inline uint32 CodedInputStream::ReadTag() {
  if (BufferSize() >= 2) {
    if (buffer_[0] < 0x80) {
      last_tag_ = buffer_[0];
      Advance(1);
      return last_tag_;
    }
    if (buffer_[1] < 0x80) {
      last_tag_ = (buffer_[0] & 0x7Fu) | (static_cast<uint32>(buffer_[1]) << 7);
      Advance(2);
      return last_tag_;
    }
  } else if (buffer_ < buffer_end_ && buffer_[0] < 0x80) {
    last_tag_ = buffer_[0];
    Advance(1);
    return last_tag_;
  }
  last_tag_ = ReadTagSlow();
  return last_tag_;
}

inline CodedInputStream::Limit CodedInputStream::PushLimit(int byte_limit) {
  const int current_position = CurrentPosition();
  const Limit old_limit = current_limit_;
  if (byte_limit >= 0 && byte_limit <= kint32max - current_position) {
    current_limit_ = current_position + byte_limit;
  } else {
    current_limit_ = kint32max;
  }
  if (current_limit_ > old_limit) current_limit_ = old_limit;
  RecomputeBufferLimits();
  return old_limit;
}

inline bool CodedInputStream::ExpectTag(uint32 expected) {
  if (expected < (1 << 7)) {
    if (buffer_ < buffer_end_ && buffer_[0] == expected) {
      Advance(1);
      return true;
    }
    return false;
  }
  if (expected < (1 << 14)) {
    if (BufferSize() >= 2 && buffer_[0] == static_cast<uint8>(expected | 0x80) &&
        buffer_[1] == static_cast<uint8>(expected >> 7)) {
      Advance(2);
      return true;
    }
    return false;
  }
  return false;
}

inline const uint8* CodedInputStream::ExpectTagFromArray(const uint8* buffer, uint32 expected) {
  if (expected < (1 << 7)) {
    if (buffer[0] == expected) return buffer + 1;
  } else if (expected < (1 << 14)) {
    if (buffer[0] == static_cast<uint8>(expected | 0x80) &&
        buffer[1] == static_cast<uint8>(expected >> 7)) {
      return buffer + 2;
    }
  }
  return NULL;
}

inline bool CodedInputStream::ExpectAtEnd() {
  if (buffer_ == buffer_end_ && buffer_size_after_limit_ != 0) {
    last_tag_ = 0;
    legitimate_message_end_ = true;
    return true;
  }
  return false;
}

inline void CodedInputStream::GetDirectBufferPointerInline(const void** data, int* size) {
  *data = buffer_;
  *size = BufferSize();
}

inline bool CodedInputStream::InternalReadStringInline(string* buffer, int size) {
  if (size < 0) return false;
  if (BufferSize() >= size) {
    buffer->assign(reinterpret_cast<const char*>(buffer_), size);
    Advance(size);
    return true;
  }
  return ReadString(buffer, size);
}

inline uint8* CodedOutputStream::GetDirectBufferForNBytesAndAdvance(int size) {
  if (buffer_size_ < size) return NULL;
  uint8* result = buffer_;
  Advance(size);
  return result;
}

inline uint8* CodedOutputStream::WriteRawToArray(const void* data, int size, uint8* target) {
  if (size > 0) memcpy(target, data, size);
  return target + size;
}

// Most field strings are short (names, tags, identifiers): up to 32 bytes
// are copied in at most two overlapping moves of a fixed width, without the
// call a copy of a length known only at run time costs.
inline uint8* CodedOutputStream::WriteStringToArray(const string& str, uint8* target) {
  const char* data = str.data();
  const size_t size = str.size();
  if (size > 32) return WriteRawToArray(data, static_cast<int>(size), target);
  if (size >= 16) {
    memcpy(target, data, 16);
    memcpy(target + size - 16, data + size - 16, 16);
  } else if (size >= 8) {
    memcpy(target, data, 8);
    memcpy(target + size - 8, data + size - 8, 8);
  } else if (size >= 4) {
    memcpy(target, data, 4);
    memcpy(target + size - 4, data + size - 4, 4);
  } else if (size > 0) {
    target[0] = static_cast<uint8>(data[0]);
    target[size / 2] = static_cast<uint8>(data[size / 2]);
    target[size - 1] = static_cast<uint8>(data[size - 1]);
  }
  return target + size;
}

inline uint8* CodedOutputStream::WriteLittleEndian32ToArray(uint32 value, uint8* target) {
  target[0] = static_cast<uint8>(value);
  target[1] = static_cast<uint8>(value >> 8);
  target[2] = static_cast<uint8>(value >> 16);
  target[3] = static_cast<uint8>(value >> 24);
  return target + 4;
}

inline uint8* CodedOutputStream::WriteLittleEndian64ToArray(uint64 value, uint8* target) {
  WriteLittleEndian32ToArray(static_cast<uint32>(value), target);
  WriteLittleEndian32ToArray(static_cast<uint32>(value >> 32), target + 4);
  return target + 8;
}

inline uint8* CodedOutputStream::WriteVarint32ToArray(uint32 value, uint8* target) {
  while (value >= 0x80) {
    *target++ = static_cast<uint8>(value | 0x80);
    value >>= 7;
  }
  *target++ = static_cast<uint8>(value);
  return target;
}

inline uint8* CodedOutputStream::WriteVarint64ToArray(uint64 value, uint8* target) {
  while (value >= 0x80) {
    *target++ = static_cast<uint8>(value | 0x80);
    value >>= 7;
  }
  *target++ = static_cast<uint8>(value);
  return target;
}

inline void CodedOutputStream::WriteVarint32SignExtended(int32 value) {
  if (value < 0) {
    WriteVarint64(static_cast<uint64>(static_cast<int64>(value)));
  } else {
    WriteVarint32(static_cast<uint32>(value));
  }
}

inline uint8* CodedOutputStream::WriteVarint32SignExtendedToArray(int32 value, uint8* target) {
  if (value < 0) {
    return WriteVarint64ToArray(static_cast<uint64>(static_cast<int64>(value)), target);
  }
  return WriteVarint32ToArray(static_cast<uint32>(value), target);
}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

#endif
