#ifndef BRELLOW_APP_MEDIA_MP3FRAME_H
#define BRELLOW_APP_MEDIA_MP3FRAME_H

#include <cstddef>
#include <cstdint>

// The fields of an MPEG audio frame header, from its four bytes in file
// order. A default frame has every field 0.
class MP3Frame {
 public:
  MP3Frame() = default;
  explicit MP3Frame(uint32_t header);

  // The four header bytes at `position` of `data`, in file order; 0, which
  // is no valid header, when they run past its `size` bytes.
  static uint32_t HeaderAt(const uint8_t* data, size_t size, size_t position);

  bool isValid() const;
  uint64_t getSampleRate() const;
  // Bit rate in kbit/s; 0 for free format.
  uint32_t getBitRate() const;
  // Bytes of the frame, header included; 0 when unknown.
  int64_t getFrameLength() const;
  // -1.0 when the sample rate is unknown.
  double getFrameDurationMs() const;

  uint16_t sync = 0;
  uint16_t version = 0;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  uint16_t layer = 0;    // 1 Layer III, 2 Layer II, 3 Layer I
  uint16_t protection = 0;
  uint16_t bitRateIndex = 0;
  uint16_t samplingRateIndex = 0;
  uint16_t padding = 0;
  uint16_t privateBit = 0;
  uint16_t channelMode = 0;
  uint16_t modeExtension = 0;
  uint16_t copyright = 0;
  uint16_t original = 0;
  uint16_t emphasis = 0;
};

#endif
