#include "app/media/AppleLosslessConfig.h"

#include <cstring>

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

bool AppleLosslessConfig::Parse(const void* cookie, uint32_t size) {
  *this = AppleLosslessConfig();
  if (!cookie) return false;
  const uint8_t* p = static_cast<const uint8_t*>(cookie);
  int64_t left = size;
  if (left >= 8 && memcmp(p + 4, "frma", 4) == 0) {
    p += 12;
    left -= 12;
    if (left >= 8 && memcmp(p + 4, "alac", 4) == 0) {
      p += 12;
      left -= 12;
    }
  } else if (left >= 8 && memcmp(p + 4, "alac", 4) == 0) {
    p += 12;
    left -= 12;
  }
  if (left < 24) return false;

  frameLength = Be32(p);
  compatibleVersion = p[4];
  bitDepth = p[5];
  historyMultiplier = p[6];
  initialHistory = p[7];
  maxRiceParameter = p[8];
  numChannels = p[9];
  maxRun = static_cast<uint16_t>(p[10] << 8 | p[11]);
  maxFrameBytes = Be32(p + 12);
  averageBitRate = Be32(p + 16);
  sampleRate = Be32(p + 20);
  // The file is outside input: refuse what the decoder cannot honour
  // instead of trusting it. A refused configuration reports bit depth 0, so
  // a caller that only asks for the depth refuses the file too.
  const uint32_t bytesPerSample = bitDepth == 16 ? 2 : bitDepth == 32 ? 4 : 3;
  const bool depthOk = bitDepth == 16 || bitDepth == 20 || bitDepth == 24 || bitDepth == 32;
  if (compatibleVersion != 0 || !depthOk || numChannels < 1 || numChannels > 8 || maxRiceParameter < 1 ||
      maxRiceParameter > 31 || frameLength == 0 ||
      static_cast<uint64_t>(frameLength) * numChannels * bytesPerSample > kMaxPacketBytes) {
    bitDepth = 0;
    return false;
  }
  return true;
}
