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
      : data_(data), position_(firstBit), end_(endBit) {}

  // Reads `count` bits (0 to 32).
  uint32_t Read(unsigned count) {
    if (count > end_ - position_) {
      failed_ = true;
      position_ = end_;
      return 0;
    }
    uint32_t value = 0;
    while (count > 0) {
      const unsigned bitInByte = position_ & 7;
      const unsigned take = count < 8 - bitInByte ? count : 8 - bitInByte;
      const unsigned byte = data_[position_ >> 3];
      value = (value << take) | ((byte >> (8 - bitInByte - take)) & ((1u << take) - 1));
      position_ += take;
      count -= take;
    }
    return value;
  }

  unsigned ReadBit() { return Read(1); }

  // Moves on by `count` bits; past the end it fails like a read.
  void Skip(size_t count) {
    if (count > end_ - position_) {
      failed_ = true;
      position_ = end_;
      return;
    }
    position_ += count;
  }

  size_t Position() const { return position_; }
  size_t End() const { return end_; }
  size_t BitsLeft() const { return end_ - position_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t position_;
  size_t end_;
  bool failed_ = false;
};

#endif
