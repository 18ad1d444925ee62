#ifndef BRELLOW_MUSICTRANSCODER_FAADDECODER_H
#define BRELLOW_MUSICTRANSCODER_FAADDECODER_H

#include <cstdint>

// The AAC decoder the MP4 decoder expects, over faad2: set up from the
// track's AudioSpecificConfig, 16-bit interleaved output written into the
// caller's buffer, results as our result codes, and the channel count the
// output really has. faad2 upmixes mono to stereo and downmixes streams of
// more than two channels to stereo here, so that count can differ from the
// one the container states.
class FaadDecoder {
 public:
  // Decode results, valued as the older decoder interface's: any result
  // above 1 is an error.
  static constexpr int kOk = 0;
  static constexpr int kError = 2;

  FaadDecoder();
  ~FaadDecoder();
  FaadDecoder(const FaadDecoder&) = delete;
  FaadDecoder& operator=(const FaadDecoder&) = delete;

  bool Open();
  // The channel count and sampling rate the caller expects; the real ones
  // come from the AudioSpecificConfig. With at most two channels expected,
  // more are mixed down to two.
  bool SetConfiguration(uint32_t channels, uint32_t samplingInHertz);
  // Sets the decoder up from an AudioSpecificConfig and reports the sampling
  // rate and channel count of the output. Only AAC LC and main, with or
  // without SBR, are taken.
  bool Init(const uint8_t* config, uint32_t size, uint64_t& samplingInHertz, uint64_t& channels);
  // Decodes one access unit into `output` (room for `capacity` samples).
  // `consumed` is the bytes used; `samples` the 16-bit values written,
  // interleaved. A frame whose channel count differs from the one Init
  // reported is an error: the caller sized its stream by that count.
  int Decode(const uint8_t* input, uint32_t size, uint32_t& consumed, int16_t* output, uint32_t capacity,
             uint32_t& samples);
  // Output frames of one access unit, and of the output the decoder keeps
  // back at its start: faad2 writes nothing for the first access unit it
  // decodes after Init.
  uint32_t GetFrameLength() const { return _frameLength; }
  uint16_t GetChannels() const { return _channels; }
  void Close();

 private:
  void* _handle = nullptr;
  uint16_t _channels = 0;
  uint32_t _frameLength = 0;
};

#endif
