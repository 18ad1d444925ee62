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
  if (!_track.Open(path, PathText(), startOfRangeInSeconds, sourceDurationInSeconds, endOfStream)) return false;
  Mp4File* file = _track.File();

  if (!_decoder.Open()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize decoder for file %s", PathText());
    return false;
  }
  uint32_t size = 0;
  if (!file->ReadSample(_track.Id(), 1, _track.Input(), _track.InputCapacity(), &size) || size == 0) {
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
  if (!file->GetTrackEsConfiguration(_track.Id(), config) ||
      !_decoder.Init(config.data(), static_cast<uint32_t>(config.size()), rate, channels)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize decoder for file %s", PathText());
    return false;
  }
  return true;
}

int PcmDecoderAac::WaitForUpdate() {
  if (endOfStream) return 0;
  for (;;) {
    Mp4File* file = _track.File();
    const Mp4SampleId id = _track.NextSampleId();
    if (id == kMp4InvalidSampleId || id > file->GetTrackNumberOfSamples(_track.Id())) {
      endOfStream = true;
      return 0;
    }
    uint32_t size = 0;
    // A sample the table lists but the file does not hold is a damaged
    // file, not the end of the audio.
    if (!file->ReadSample(_track.Id(), id, _track.Input(), _track.InputCapacity(), &size)) {
      QEL_TRACE(QEL_TRACE_ERROR, "Couldn't read frame %u from m4a file %s", id, PathText());
      endOfStream = true;
      return -1;
    }
    _track.MoveToNextSample();
    if (size == 0) continue;
    uint32_t consumed = size;
    uint32_t samples = 0;
    const int result = _decoder.Decode(_track.Input(), size, consumed, _output.get(),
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
  if (!_track.File()) {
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
  if (!Mp4Helpers::GetITunSmpbGaplessInfo(_track.File(), smpbDelay, frames) || smpbDelay == kUnread ||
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
  Mp4File* file = _track.File();
  if (!file->GetTrackEdits(_track.Id(), edits)) return false;
  const Mp4File::Edit* played = nullptr;
  for (const Mp4File::Edit& edit : edits) {
    if (edit.mediaTime < 0) continue;
    if (played) return false;  // several pieces of the media: no gapless trim fits them
    played = &edit;
  }
  const uint32_t movieScale = file->GetTimeScale();
  const uint32_t trackScale = file->GetTrackTimeScale(_track.Id());
  const uint64_t mediaLength = file->GetTrackDuration(_track.Id());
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
