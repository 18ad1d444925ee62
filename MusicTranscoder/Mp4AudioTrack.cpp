/*
 * Opens an MP4 file through a dereferenced path and finds its first audio track. It sizes an input
 * buffer for the track's largest sample and, for a nonzero start, moves the next sample to the
 * sync sample at that time.
 */
#include "MusicTranscoder/Mp4AudioTrack.h"

#include "Shared/QelBase/QelTrace.h"

bool Mp4AudioTrack::Open(const QelFilePath& path, const char* pathText, uint32_t startInSeconds,
                         uint32_t durationInSeconds, bool& pastEnd) {
  // Held in a member, so the resolved path lives as long as the track does.
  _resolvedPath = std::make_unique<DereferencedFilePath>(path, true);
  const QelFilePath& resolved = _resolvedPath->GetPath();
  if (resolved.GetError() == 0 && !resolved.IsEmpty()) _file = Mp4File::Open(resolved.GetBytes());
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot open %s", pathText);
    return false;
  }
  _trackId = _file->FindFirstAudioTrackId();
  if (_trackId == kMp4InvalidTrackId) {
    QEL_TRACE(QEL_TRACE_WARNING, "File %s contains no AUDIO track", pathText);
    return false;
  }
  // Room for the largest sample plus 4 spare bytes.
  _inputCapacity = _file->GetTrackMaxSampleSize(_trackId) + 4;
  _input.reset(new uint8_t[_inputCapacity]);

  if (startInSeconds != 0 && durationInSeconds != 0) {
    // The start second maps to track time by proportion: start 30 of a 120 s track whose duration
    // is 5,292,000 units gives 1,323,000. When either value is 0, reading starts at sample 1.
    const double time = static_cast<double>(startInSeconds) * static_cast<double>(_file->GetTrackDuration(_trackId)) /
                        durationInSeconds;
    _nextSampleId = _file->GetSampleIdFromTime(_trackId, static_cast<uint64_t>(time), true);
    if (_nextSampleId == kMp4InvalidSampleId) {
      pastEnd = true;
      return false;
    }
  }
  return true;
}
