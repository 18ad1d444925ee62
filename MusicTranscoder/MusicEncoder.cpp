/*
 * Builds the encoder for a destination type, where only FILETYPE_MP3 gets one (a LameEncoder), and
 * supplies the base class's empty tag frame.
 */
#include "MusicTranscoder/MusicEncoder.h"

#include "MusicTranscoder/LameEncoder.h"

MusicEncoder* MusicEncoder::CreateEncoder(uint16_t channels, uint32_t samplingInHertz, XFileType destType,
                                          uint16_t kbps, const uint8_t* albumArt, uint32_t albumArtSize,
                                          bool gapless) {
  if (destType != FILETYPE_MP3) return nullptr;
  return new LameEncoder(channels, samplingInHertz, kbps, albumArt, static_cast<int>(albumArtSize), gapless);
}

MusicEncoder::~MusicEncoder() = default;

// Encoders without a tag frame report size 0 and write nothing.
int MusicEncoder::GetXingHeader(uint8_t*, int) { return 0; }
