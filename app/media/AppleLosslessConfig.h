#ifndef BRELLOW_APP_MEDIA_APPLELOSSLESSCONFIG_H
#define BRELLOW_APP_MEDIA_APPLELOSSLESSCONFIG_H

#include <cstdint>

// The decoder configuration of an Apple Lossless track: 24 bytes, optionally
// behind "frma" and "alac" atom headers. The parser reads the bit depth from
// it and the decoder its whole set-up, so both refuse the same files.
struct AppleLosslessConfig {
  // The output buffer every caller hands to the decoder: a configuration
  // whose full packet would not fit it is refused.
  static constexpr uint32_t kMaxPacketBytes = 253952;

  // False for a configuration that is too short or that the decoder cannot
  // honour; bitDepth is then 0.
  bool Parse(const void* cookie, uint32_t size);

  uint32_t frameLength = 0;
  uint8_t compatibleVersion = 0;
  uint8_t bitDepth = 0;
  uint8_t historyMultiplier = 0;
  uint8_t initialHistory = 0;
  uint8_t maxRiceParameter = 0;
  uint8_t numChannels = 0;
  uint16_t maxRun = 0;
  uint32_t maxFrameBytes = 0;
  uint32_t averageBitRate = 0;
  uint32_t sampleRate = 0;
};

#endif
