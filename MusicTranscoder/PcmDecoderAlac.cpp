#include "MusicTranscoder/PcmDecoderAlac.h"

#include <vector>

#include "Shared/QelBase/QelTrace.h"

PcmDecoderAlac::PcmDecoderAlac(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                               uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : PcmDecoder(filePath, durationInSeconds, channels, samplingInHertz, startInSeconds, endInSeconds),
      _decoder(std::make_unique<AppleLosslessDecoder>()) {}

PcmDecoderAlac::~PcmDecoderAlac() = default;

bool PcmDecoderAlac::Init(int64_t, int) {
  _output.reset(new uint8_t[AppleLosslessDecoder::kOutputBufferBytes]);
  if (path.GetError() == 0 && !path.IsEmpty()) _file = Mp4File::Open(path.GetBytes());
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot open %s", PathText());
    return false;
  }
  _trackId = _file->FindFirstAudioTrackId();
  if (_trackId == kMp4InvalidTrackId) {
    QEL_TRACE(QEL_TRACE_WARNING, "File %s contains no AUDIO track", PathText());
    return false;
  }
  _inputCapacity = _file->GetTrackMaxSampleSize(_trackId) + 4;
  _input.reset(new uint8_t[_inputCapacity]);

  if (startOfRangeInSeconds != 0 && sourceDurationInSeconds != 0) {
    const double time = static_cast<double>(startOfRangeInSeconds) *
                        static_cast<double>(_file->GetTrackDuration(_trackId)) / sourceDurationInSeconds;
    _nextSampleId = _file->GetSampleIdFromTime(_trackId, static_cast<uint64_t>(time), true);
    if (_nextSampleId == kMp4InvalidSampleId) {
      endOfStream = true;
      return false;
    }
  }

  // The configuration follows the inner "alac" box's version and flags.
  std::vector<uint8_t> config;
  if (!_file->GetTrackAlacConfiguration(_trackId, config) || config.size() < 4) return false;
  // Only 16-bit audio comes out as the 16-bit PCM the encoder takes.
  if (_decoder->Init(config.data() + 4, static_cast<uint32_t>(config.size() - 4)) != 0 ||
      _decoder->GetBitDepth() != 16) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unsupported Apple Lossless configuration in file %s", PathText());
    return false;
  }
  _lastSampleId = _file->GetTrackNumberOfSamples(_trackId);
  return true;
}

int PcmDecoderAlac::WaitForUpdate() {
  if (endOfStream) return 0;
  const Mp4SampleId id = _nextSampleId;
  uint32_t size = _file->GetSampleSize(_trackId, id);
  _bits.Init(_input.get(), size);
  if (!_file->ReadSample(_trackId, id, _input.get(), _inputCapacity, &size)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Couldn't read frame %u from ALAC file %s", id, PathText());
    endOfStream = true;
    return -1;
  }
  ++_nextSampleId;
  uint32_t frames = 0;
  const uint32_t channels = _decoder->GetNumChannels();
  if (_decoder->Decode(&_bits, _output.get(), _decoder->GetFrameLength(), channels, &frames) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Decode failed for ALAC file %s", PathText());
    endOfStream = true;
    return -1;
  }
  _bits.Reset();
  _samplesDecoded = frames * channels;
  if (_samplesDecoded == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Decode failed for ALAC file %s", PathText());
    return -1;
  }
  if (_nextSampleId > _lastSampleId) endOfStream = true;
  return 1;
}

int16_t* PcmDecoderAlac::GetPcmBuffer(int& count) {
  count = static_cast<int>(_samplesDecoded);
  return reinterpret_cast<int16_t*>(_output.get());
}

uint16_t PcmDecoderAlac::GetNumberOfChannels() {
  return _decoder->GetNumChannels() != 0 ? _decoder->GetNumChannels() : PcmDecoder::GetNumberOfChannels();
}
