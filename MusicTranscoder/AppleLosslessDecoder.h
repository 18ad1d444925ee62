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

  uint32_t GetFrameLength() const { return _frameLength; }
  uint8_t GetBitDepth() const { return _bitDepth; }
  uint8_t GetNumChannels() const { return _numChannels; }
  uint32_t GetSampleRate() const { return _sampleRate; }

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

  uint32_t _frameLength = 0;
  uint8_t _compatibleVersion = 0;
  uint8_t _bitDepth = 0;
  uint8_t _historyMultiplier = 0;
  uint8_t _initialHistory = 0;
  uint8_t _maxRiceParameter = 0;
  uint8_t _numChannels = 0;
  uint16_t _maxRun = 0;
  uint32_t _maxFrameBytes = 0;
  uint32_t _averageBitRate = 0;
  uint32_t _sampleRate = 0;

  std::unique_ptr<int32_t[]> _mixU;
  std::unique_ptr<int32_t[]> _mixV;
  std::unique_ptr<int32_t[]> _predictor;
  // The shifted-out low bits: entry i (mono) or 2i, 2i + 1 (pair).
  std::unique_ptr<uint16_t[]> _shift;
};

#endif
