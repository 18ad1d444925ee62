#include "MusicTranscoder/PcmDecoderAac.h"

#include <cstdint>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/Mp4Helpers.h"

PcmDecoderAac::PcmDecoderAac(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                             uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : PcmDecoder(filePath, durationInSeconds, channels, samplingInHertz, startInSeconds, endInSeconds) {}

PcmDecoderAac::~PcmDecoderAac() = default;

bool PcmDecoderAac::Init(int64_t, int) {
  _output.reset(new int16_t[kOutputBytes / sizeof(int16_t)]);
  _resolvedPath = std::make_unique<DereferencedFilePath>(path, true);
  const QelFilePath& resolved = _resolvedPath->GetPath();
  if (resolved.GetError() == 0 && !resolved.IsEmpty()) _file = Mp4File::Open(resolved.GetBytes());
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

  if (!_decoder.Open()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize decoder for file %s", PathText());
    return false;
  }
  uint32_t size = 0;
  if (!_file->ReadSample(_trackId, 1, _input.get(), _inputCapacity, &size) || size == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Couldn't read *FIRST* frame of file %s", PathText());
    endOfStream = true;
    return false;
  }
  // Audio in MP4 carries its set-up in the track's AudioSpecificConfig, not
  // in the first access unit: a decoder that cannot take it could not
  // decode a single frame.
  std::vector<uint8_t> config;
  uint64_t rate = _sourceSamplingInHertz;
  uint64_t channels = _sourceNumberOfChannels;
  _decoder.SetConfiguration(_sourceNumberOfChannels, _sourceSamplingInHertz);
  if (!_file->GetTrackEsConfiguration(_trackId, config) ||
      !_decoder.Init(config.data(), static_cast<uint32_t>(config.size()), rate, channels)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize decoder for file %s", PathText());
    return false;
  }
  return true;
}

int PcmDecoderAac::WaitForUpdate() {
  if (endOfStream) return 0;
  for (;;) {
    const Mp4SampleId id = _nextSampleId;
    if (id == kMp4InvalidSampleId || id > _file->GetTrackNumberOfSamples(_trackId)) {
      endOfStream = true;
      return 0;
    }
    uint32_t size = 0;
    // A sample the table lists but the file does not hold is a damaged
    // file, not the end of the audio.
    if (!_file->ReadSample(_trackId, id, _input.get(), _inputCapacity, &size)) {
      QEL_TRACE(QEL_TRACE_ERROR, "Couldn't read frame %u from m4a file %s", id, PathText());
      endOfStream = true;
      return -1;
    }
    ++_nextSampleId;
    if (size == 0) continue;
    uint32_t consumed = size;
    uint32_t samples = 0;
    const int result = _decoder.Decode(_input.get(), size, consumed, _output.get(),
                                       kOutputBytes / sizeof(int16_t), samples);
    if (result > 1) {
      QEL_TRACE(QEL_TRACE_ERROR, "FAAD Decode Error %d from m4a file %s", result, PathText());
      return -1;
    }
    if (consumed < size) QEL_ASSERT(false);
    if (consumed != 0 && samples != 0) {
      _samplesDecoded = samples;
      return 1;
    }
  }
}

int16_t* PcmDecoderAac::GetPcmBuffer(int& count) {
  count = static_cast<int>(_samplesDecoded);
  return _output.get();
}

uint16_t PcmDecoderAac::GetNumberOfChannels() {
  return _decoder.GetChannels() != 0 ? _decoder.GetChannels() : PcmDecoder::GetNumberOfChannels();
}

bool PcmDecoderAac::GetGaplessInfo(int64_t& delay, int64_t& total) {
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "MP4 not opened.");
    return false;
  }
  delay = -1;
  total = -1;
  if (GaplessFromSmpb(delay, total)) return delay >= 0;
  return GaplessFromEdits(delay, total);
}

// iTunSMPB: " 00000000 00000840 0000037C 000000000044E6C4 ...", the encoder
// delay and the original frame count in hexadecimal. The delay counts the
// whole priming, the first access unit included; faad2 2.10 writes nothing
// for the first access unit it decodes (measured on our AAC fixtures: the
// first of ten units yields no samples, the output then lines up with the
// source), so one frame length of the delay is already gone.
bool PcmDecoderAac::GaplessFromSmpb(int64_t& delay, int64_t& total) const {
  constexpr uint64_t kUnread = UINT64_MAX;
  uint64_t smpbDelay = kUnread;
  uint64_t frames = kUnread;
  if (!Mp4Helpers::GetITunSmpbGaplessInfo(_file.get(), smpbDelay, frames) || smpbDelay == kUnread ||
      frames == kUnread) {
    return false;
  }
  delay = static_cast<int64_t>(smpbDelay) - _decoder.GetFrameLength();
  total = static_cast<int64_t>(frames);
  return true;
}

// The edit list says where the presentation begins in the media (the
// priming) and how long it plays. Its duration is in movie units, often
// milliseconds, too coarse for a frame count: when it runs to the end of
// the media within one movie unit, the media's own length is exact.
bool PcmDecoderAac::GaplessFromEdits(int64_t& delay, int64_t& total) const {
  std::vector<Mp4File::Edit> edits;
  if (!_file->GetTrackEdits(_trackId, edits)) return false;
  const Mp4File::Edit* played = nullptr;
  for (const Mp4File::Edit& edit : edits) {
    if (edit.mediaTime < 0) continue;
    if (played) return false;  // several pieces of the media: no gapless trim fits them
    played = &edit;
  }
  const uint32_t movieScale = _file->GetTimeScale();
  const uint32_t trackScale = _file->GetTrackTimeScale(_trackId);
  const uint64_t mediaLength = _file->GetTrackDuration(_trackId);
  if (!played || movieScale == 0 || trackScale == 0 || static_cast<uint64_t>(played->mediaTime) > mediaLength)
    return false;
  const int64_t remaining = static_cast<int64_t>(mediaLength) - played->mediaTime;
  const long double editFrames = static_cast<long double>(played->duration) * trackScale / movieScale;
  const long double tick = static_cast<long double>(trackScale) / movieScale;
  int64_t frames = remaining;
  if (editFrames + tick < static_cast<long double>(remaining)) frames = static_cast<int64_t>(editFrames);
  const int64_t dropped = _decoder.GetFrameLength();
  delay = played->mediaTime - dropped;
  total = frames;
  // faad2 swallowed more than the priming: those frames of the audio are lost.
  if (delay < 0) {
    total += delay;
    delay = 0;
  }
  return total > 0;
}
