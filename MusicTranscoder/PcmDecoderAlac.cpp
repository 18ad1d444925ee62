/*
 * Init opens the MP4 track at the start second, reads the track's ALAC configuration and accepts
 * only 16-bit audio. Each WaitForUpdate then decodes one sample into a byte buffer, which
 * GetPcmBuffer hands out as 16-bit values, until the last listed sample.
 */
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
  if (!_track.Open(path, PathText(), startOfRangeInSeconds, sourceDurationInSeconds, endOfStream)) return false;
  Mp4File* file = _track.File();

  // The configuration follows the inner "alac" box's version and flags.
  std::vector<uint8_t> config;
  // A configuration shorter than 4 bytes leaves nothing after the 4 bytes skipped below.
  if (!file->GetTrackAlacConfiguration(_track.Id(), config) || config.size() < 4) return false;
  // Only 16-bit audio comes out as the 16-bit PCM the encoder takes.
  if (_decoder->Init(config.data() + 4, static_cast<uint32_t>(config.size() - 4)) != 0 ||
      _decoder->GetBitDepth() != 16) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unsupported Apple Lossless configuration in file %s", PathText());
    return false;
  }
  // The track's sample count is the highest id, and WaitForUpdate tests the next id against it to
  // find the end.
  _lastSampleId = file->GetTrackNumberOfSamples(_track.Id());
  return true;
}

int PcmDecoderAlac::WaitForUpdate() {
  if (endOfStream) return 0;
  Mp4File* file = _track.File();
  const Mp4SampleId id = _track.NextSampleId();
  uint32_t size = file->GetSampleSize(_track.Id(), id);
  // The bit reader is pointed at the input buffer with the sample's size before ReadSample fills
  // that buffer.
  _bits.Init(_track.Input(), size);
  if (!file->ReadSample(_track.Id(), id, _track.Input(), _track.InputCapacity(), &size)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Couldn't read frame %u from ALAC file %s", id, PathText());
    endOfStream = true;
    return -1;
  }
  _track.MoveToNextSample();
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
  // With 100 samples, decoding id 100 moves the next id to 101 > 100: this call still returns 1
  // and the next call returns 0.
  if (_track.NextSampleId() > _lastSampleId) endOfStream = true;
  return 1;
}

int16_t* PcmDecoderAlac::GetPcmBuffer(int& count) {
  count = static_cast<int>(_samplesDecoded);
  // These bytes can be read as 16-bit samples only because Init accepted nothing but 16-bit depth.
  return reinterpret_cast<int16_t*>(_output.get());
}

// Before Init the decoder has no channel count, so the record's value is used.
uint16_t PcmDecoderAlac::GetNumberOfChannels() {
  return _decoder->GetNumChannels() != 0 ? _decoder->GetNumChannels() : PcmDecoder::GetNumberOfChannels();
}
