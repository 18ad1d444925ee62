/*
 * Implements the reader over memory it does not copy: every read goes through Take, which checks
 * the failed flag and the bounds before moving the cursor. Multi-byte fields are built by shifts,
 * so the host's byte order does not matter. A reader made from a vector or by Sub points into that
 * storage, which must outlive it.
 */
#include "Shared/QelBase/QelByteReader.h"

#include <cstring>

namespace {

// What a reader without data points at, so that Here() and an empty run are
// never null.
const uint8_t kNoData[1] = {0};

}  // namespace

QelByteReader::QelByteReader() : _data(kNoData) {}

// A null pointer gives an empty reader whatever size is passed.
QelByteReader::QelByteReader(const uint8_t* data, size_t size) : _data(data ? data : kNoData), _size(data ? size : 0) {}

QelByteReader::QelByteReader(const std::vector<uint8_t>& bytes) : QelByteReader(bytes.data(), bytes.size()) {}

bool QelByteReader::Fail() {
  // Only the first failure records its position.
  if (!_failed) {
    _failed = true;
    _errorPosition = _position;
  }
  return false;
}

const uint8_t* QelByteReader::Take(size_t count) {
  // Comparing with Remaining() avoids adding count to the position: at position 8 of 10 bytes,
  // U32Le fails and ErrorPosition() becomes 8.
  if (_failed || count > Remaining()) {
    Fail();
    return nullptr;
  }
  const uint8_t* p = _data + _position;
  _position += count;
  return p;
}

uint8_t QelByteReader::U8() {
  const uint8_t* p = Take(1);
  return p ? p[0] : 0;
}

uint16_t QelByteReader::U16Be() {
  const uint8_t* p = Take(2);
  // Bytes 0x12 0x34 give 0x1234; U16Le gives 0x3412 from the same bytes.
  return p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
}

uint32_t QelByteReader::U24Be() {
  const uint8_t* p = Take(3);
  return p ? static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2] : 0;
}

uint32_t QelByteReader::U32Be() {
  const uint8_t* p = Take(4);
  return p ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3]
           : 0;
}

uint64_t QelByteReader::U64Be() {
  const uint8_t* p = Take(8);
  if (!p) return 0;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

uint16_t QelByteReader::U16Le() {
  const uint8_t* p = Take(2);
  return p ? static_cast<uint16_t>(p[1] << 8 | p[0]) : 0;
}

uint32_t QelByteReader::U32Le() {
  const uint8_t* p = Take(4);
  return p ? static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[1]) << 8 | p[0]
           : 0;
}

uint64_t QelByteReader::U64Le() {
  const uint8_t* p = Take(8);
  if (!p) return 0;
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

const uint8_t* QelByteReader::Bytes(size_t count) { return Take(count); }

bool QelByteReader::Skip(size_t count) { return Take(count) != nullptr; }

bool QelByteReader::Seek(size_t position) {
  // A position equal to the size is allowed and leaves nothing remaining; a failed reader stays
  // failed.
  if (_failed || position > _size) return Fail();
  _position = position;
  return true;
}

QelByteReader QelByteReader::Sub(size_t count) {
  // The parent moves past the sub-reader's bytes whether or not the caller reads them.
  const uint8_t* p = Take(count);
  if (!p) {
    QelByteReader failed;
    failed.Fail();
    return failed;
  }
  return QelByteReader(p, count);
}

bool QelByteReader::Next(const void* bytes, size_t count) const {
  // Neither a mismatch nor too few bytes fails the reader.
  return !_failed && count <= Remaining() && memcmp(_data + _position, bytes, count) == 0;
}
