#ifndef BRELLOW_MUSICTRANSCODER_APPLELOSSLESSDECODER_H
#define BRELLOW_MUSICTRANSCODER_APPLELOSSLESSDECODER_H

#include <cstdint>
#include <memory>

#include "MusicTranscoder/AppleLosslessBitBuffer.h"
#include "app/media/AppleLosslessConfig.h"

// Decodes Apple Lossless packets into interleaved PCM. The configuration
// comes from the file's codec configuration; nothing else is kept between
// packets. Malformed packets give kParamError and never read or write
// outside the packet and the output buffer.
class AppleLosslessDecoder {
 public:
  static constexpr int32_t kParamError = -50;
  static constexpr int32_t kMemFullError = -108;
  // The output buffer every caller hands to Decode; Init refuses a
  // configuration whose full packet would not fit it.
  static constexpr uint32_t kOutputBufferBytes = AppleLosslessConfig::kMaxPacketBytes;

  AppleLosslessDecoder();
  virtual ~AppleLosslessDecoder();
  AppleLosslessDecoder(const AppleLosslessDecoder&) = delete;
  AppleLosslessDecoder& operator=(const AppleLosslessDecoder&) = delete;

  // `cookie` is the configuration (see AppleLosslessConfig). 0, kParamError
  // or kMemFullError.
  int32_t Init(const void* cookie, uint32_t size);
  // Decodes one packet into `sampleBuffer` (kOutputBufferBytes long) with
  // `numChannels` interleaved channels; `numSamples` is the frame length.
  int32_t Decode(AppleLosslessBitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples, uint32_t numChannels,
                 uint32_t* outNumSamples);

  uint32_t GetFrameLength() const { return frameLength_; }
  uint8_t GetBitDepth() const { return bitDepth_; }
  uint8_t GetNumChannels() const { return numChannels_; }
  uint32_t GetSampleRate() const { return sampleRate_; }

 private:
  struct ChannelParams {
    uint32_t mode = 0;
    uint32_t denShift = 0;
    uint32_t factor = 0;
    uint32_t numCoefs = 0;
    int16_t coefs[32] = {};
  };

  bool ReadChannelParams(AppleLosslessBitBuffer* bits, ChannelParams& params);
  int32_t DecodeResiduals(AppleLosslessBitBuffer* bits, int32_t* out, uint32_t count, uint32_t escapeWidth,
                          uint32_t historyMultiplier);
  int32_t DecodeChannel(AppleLosslessBitBuffer* bits, ChannelParams& params, int32_t* mix, uint32_t numSamples,
                        uint32_t width);
  void WriteMono(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples, uint32_t bytesShifted);
  void WriteStereo(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples, int32_t mixShift,
                   int32_t mixWeight, uint32_t bytesShifted);
  void FillSilence(uint8_t* out, uint32_t channel, uint32_t numChannels, uint32_t numSamples);

  uint32_t frameLength_ = 0;
  uint8_t compatibleVersion_ = 0;
  uint8_t bitDepth_ = 0;
  uint8_t historyMultiplier_ = 0;
  uint8_t initialHistory_ = 0;
  uint8_t maxRiceParameter_ = 0;
  uint8_t numChannels_ = 0;
  uint16_t maxRun_ = 0;
  uint32_t maxFrameBytes_ = 0;
  uint32_t averageBitRate_ = 0;
  uint32_t sampleRate_ = 0;

  std::unique_ptr<int32_t[]> mixU_;
  std::unique_ptr<int32_t[]> mixV_;
  std::unique_ptr<int32_t[]> predictor_;
  // The shifted-out low bits: entry i (mono) or 2i, 2i + 1 (pair).
  std::unique_ptr<uint16_t[]> shift_;
};

#endif
