#ifndef BRELLOW_MUSICTRANSCODER_BITREADER_H
#define BRELLOW_MUSICTRANSCODER_BITREADER_H

#include <cstddef>
#include <cstdint>

// Reads bits, most significant first, from a window of a byte buffer. A read
// that would pass the end of the window reads nothing, returns 0 and marks
// the reader failed; the failure stays until the reader is dropped, so a
// parser can read a whole structure and check once.
class BitReader {
 public:
  // The window is [firstBit, endBit) of `data`; endBit is at most size * 8.
  BitReader(const uint8_t* data, size_t firstBit, size_t endBit)
      : _data(data), _position(firstBit), _end(endBit) {}

  // Reads `count` bits (0 to 32).
  uint32_t Read(unsigned count) {
    if (count > _end - _position) {
      _failed = true;
      _position = _end;
      return 0;
    }
    uint32_t value = 0;
    while (count > 0) {
      const unsigned bitInByte = _position & 7;
      const unsigned take = count < 8 - bitInByte ? count : 8 - bitInByte;
      const unsigned byte = _data[_position >> 3];
      value = (value << take) | ((byte >> (8 - bitInByte - take)) & ((1u << take) - 1));
      _position += take;
      count -= take;
    }
    return value;
  }

  unsigned ReadBit() { return Read(1); }

  // Moves on by `count` bits; past the end it fails like a read.
  void Skip(size_t count) {
    if (count > _end - _position) {
      _failed = true;
      _position = _end;
      return;
    }
    _position += count;
  }

  size_t Position() const { return _position; }
  size_t End() const { return _end; }
  size_t BitsLeft() const { return _end - _position; }
  bool Failed() const { return _failed; }

 private:
  const uint8_t* _data;
  size_t _position;
  size_t _end;
  bool _failed = false;
};

#endif
