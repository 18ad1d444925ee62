#include "app/media/AppleLosslessConfig.h"

#include <cstring>

#include "Shared/QelBase/QelByteReader.h"

namespace {

// An atom header of `type` at the cursor: 32-bit size, then the type.
bool AtAtom(const QelByteReader& reader, const char* type) {
  return reader.Remaining() >= 8 && memcmp(reader.Here() + 4, type, 4) == 0;
}

}  // namespace

bool AppleLosslessConfig::Parse(const void* cookie, uint32_t size) {
  *this = AppleLosslessConfig();
  QelByteReader reader(static_cast<const uint8_t*>(cookie), size);
  // The atom headers, when present, take 12 bytes each (size, type, version
  // and flags).
  if (AtAtom(reader, "frma")) {
    reader.Skip(12);
    if (AtAtom(reader, "alac")) reader.Skip(12);
  } else if (AtAtom(reader, "alac")) {
    reader.Skip(12);
  }

  frameLength = reader.U32Be();
  compatibleVersion = reader.U8();
  bitDepth = reader.U8();
  historyMultiplier = reader.U8();
  initialHistory = reader.U8();
  maxRiceParameter = reader.U8();
  numChannels = reader.U8();
  maxRun = reader.U16Be();
  maxFrameBytes = reader.U32Be();
  averageBitRate = reader.U32Be();
  sampleRate = reader.U32Be();
  if (!reader.Ok()) {
    *this = AppleLosslessConfig();
    return false;
  }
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
