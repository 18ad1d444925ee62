#ifndef BRELLOW_SHARED_QELBASE_QELBYTEREADER_H
#define BRELLOW_SHARED_QELBASE_QELBYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A cursor over bytes in memory for the parsers of binary formats: fixed-size
// big- and little-endian fields, byte runs and skips, never past the end.
//
// A read that does not fit fails the reader: it yields 0 (or null), the
// cursor stays where that read began, and every later read fails too. So a
// parser reads a whole header and asks Ok() once; ErrorPosition() tells where
// the first read fell short. Fail() lets a parser mark a value it rejects the
// same way.
class QelByteReader {
 public:
  QelByteReader();
  QelByteReader(const uint8_t* data, size_t size);
  explicit QelByteReader(const std::vector<uint8_t>& bytes);

  bool Ok() const { return !_failed; }
  size_t Size() const { return _size; }
  size_t Position() const { return _position; }
  size_t Remaining() const { return _size - _position; }
  // Where the first failed read began; Size() while none has failed.
  size_t ErrorPosition() const { return _failed ? _errorPosition : _size; }
  // The bytes at the cursor.
  const uint8_t* Here() const { return _data + _position; }

  uint8_t U8();
  uint16_t U16Be();
  uint32_t U24Be();
  uint32_t U32Be();
  uint64_t U64Be();
  uint16_t U16Le();
  uint32_t U32Le();
  uint64_t U64Le();
  // The next `count` bytes, in place; null when fewer remain.
  const uint8_t* Bytes(size_t count);
  bool Skip(size_t count);
  // Moves the cursor to `position` from the start; fails past the end.
  bool Seek(size_t position);
  // The next `count` bytes as a reader of their own; an empty, failed reader
  // when fewer remain.
  QelByteReader Sub(size_t count);
  // The bytes at the cursor equal `bytes` (the cursor does not move).
  bool Next(const void* bytes, size_t count) const;
  // Marks the reader failed at the cursor; always false.
  bool Fail();

 private:
  // The next `count` bytes, or null after failing the reader.
  const uint8_t* Take(size_t count);

  const uint8_t* _data;
  size_t _size = 0;
  size_t _position = 0;
  size_t _errorPosition = 0;
  bool _failed = false;
};

#endif
