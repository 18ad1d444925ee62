#ifndef BRELLOW_MUSICTRANSCODER_APPLELOSSLESSBITBUFFER_H
#define BRELLOW_MUSICTRANSCODER_APPLELOSSLESSBITBUFFER_H

#include <cstdint>

// A read position over one Apple Lossless packet, most significant bit
// first. Reads never touch memory at or past `end`; callers check
// BitsLeft() first, since a read past the packet yields zero bits.
struct AppleLosslessBitBuffer {
  uint8_t* cur = nullptr;
  uint8_t* end = nullptr;
  uint32_t bitIndex = 0;  // bits of *cur already read
  uint32_t byteSize = 0;

  void Init(uint8_t* buffer, uint32_t size) {
    cur = buffer;
    end = buffer + size;
    bitIndex = 0;
    byteSize = size;
  }
  void Reset() {
    cur = end - byteSize;
    bitIndex = 0;
  }
  uint64_t BitsLeft() const {
    if (cur >= end) return 0;
    return static_cast<uint64_t>(end - cur) * 8 - bitIndex;
  }
  // n from 0 to 32.
  uint32_t Peek(uint32_t n) const {
    uint64_t window = 0;
    if (end - cur >= 5) {
      window = static_cast<uint64_t>(cur[0]) << 32 | static_cast<uint64_t>(cur[1]) << 24 |
               static_cast<uint64_t>(cur[2]) << 16 | static_cast<uint64_t>(cur[3]) << 8 | cur[4];
    } else {
      for (int i = 0; i < 5; ++i) window = window << 8 | (cur + i < end ? cur[i] : 0);
    }
    return static_cast<uint32_t>(((window << bitIndex) & 0xFFFFFFFFFFull) >> (40 - n));
  }
  uint32_t Read(uint32_t n) {
    uint32_t value = Peek(n);
    Advance(n);
    return value;
  }
  void Advance(uint64_t n) {
    uint64_t bits = bitIndex + n;
    cur += bits / 8;
    bitIndex = static_cast<uint32_t>(bits % 8);
  }
  void ByteAlign() {
    if (bitIndex != 0) Advance(8 - bitIndex);
  }
};

#endif
