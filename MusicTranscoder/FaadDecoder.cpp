#include "MusicTranscoder/FaadDecoder.h"

#include <neaacdec.h>

#include "Shared/QelBase/QelTrace.h"

FaadDecoder::FaadDecoder() = default;

FaadDecoder::~FaadDecoder() { Close(); }

bool FaadDecoder::Open() {
  if (_handle) return true;
  _handle = NeAACDecOpen();
  return _handle != nullptr;
}

bool FaadDecoder::SetConfiguration(uint32_t channels, uint32_t samplingInHertz) {
  if (!_handle) return false;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(_handle);
  if (!config) return false;
  config->defSampleRate = samplingInHertz;
  config->outputFormat = FAAD_FMT_16BIT;
  config->downMatrix = channels <= 2 ? 1 : 0;
  return NeAACDecSetConfiguration(_handle, config) != 0;
}

bool FaadDecoder::Init(const uint8_t* config, uint32_t size, uint64_t& samplingInHertz, uint64_t& channels) {
  if (!_handle || !config || size == 0) return false;
  // faad2 takes a writable pointer but only reads the configuration.
  unsigned char* bytes = const_cast<unsigned char*>(config);
  mp4AudioSpecificConfig parsed;
  if (NeAACDecAudioSpecificConfig(bytes, size, &parsed) != 0) return false;
  // Music in MP4 is AAC LC or AAC main, with or without SBR and parametric
  // stereo over it. faad2's decoders of the other object types (long-term
  // prediction, error resilience, low delay), which no music needs, are
  // never handed a file's audio.
  if (parsed.objectTypeIndex != LC && parsed.objectTypeIndex != MAIN) {
    QEL_TRACE(QEL_TRACE_ERROR, "AAC of audio object type %u is not decoded", parsed.objectTypeIndex);
    return false;
  }
  unsigned long rate = 0;
  unsigned char count = 0;
  if (NeAACDecInit2(_handle, bytes, size, &rate, &count) != 0 || rate == 0 || count == 0) return false;
  samplingInHertz = rate;
  channels = count;
  _channels = count;
  // With SBR the output runs at twice the core rate, and so does each
  // access unit's share of it.
  const uint32_t coreFrame = parsed.frameLengthFlag ? 960 : 1024;
  _frameLength = parsed.samplingFrequency ? static_cast<uint32_t>(coreFrame * rate / parsed.samplingFrequency)
                                          : coreFrame;
  return true;
}

int FaadDecoder::Decode(const uint8_t* input, uint32_t size, uint32_t& consumed, int16_t* output,
                        uint32_t capacity, uint32_t& samples) {
  consumed = 0;
  samples = 0;
  if (!_handle) return kError;
  NeAACDecFrameInfo info;
  void* out = output;
  NeAACDecDecode2(_handle, &info, const_cast<unsigned char*>(input), size, &out,
                  static_cast<unsigned long>(capacity) * sizeof(int16_t));
  consumed = static_cast<uint32_t>(info.bytesconsumed);
  if (info.error != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "AAC decoding error: %s", NeAACDecGetErrorMessage(info.error));
    return kError;
  }
  if (info.samples > 0 && info.channels != _channels) {
    QEL_TRACE(QEL_TRACE_ERROR, "AAC channel count changed from %d to %d", static_cast<int>(_channels),
              static_cast<int>(info.channels));
    return kError;
  }
  samples = static_cast<uint32_t>(info.samples);
  return kOk;
}

void FaadDecoder::Close() {
  if (_handle) NeAACDecClose(_handle);
  _handle = nullptr;
}
