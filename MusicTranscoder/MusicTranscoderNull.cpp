/*
 * Passes the source file's bytes through unchanged. Init opens the file once, allocates the read
 * buffer and, for a range start, seeks into the audio. Each GetNextBuffer then reads the next
 * piece in order and returns null with length 0 at the end, where _failed tells a read error from
 * a clean end.
 */
#include "MusicTranscoder/MusicTranscoderNull.h"

#include <cerrno>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"

MusicTranscoderNull::MusicTranscoderNull(const QelFilePath& path, XFileType sourceType,
                                         uint32_t durationInSeconds, uint16_t channels, uint32_t samplingInHertz,
                                         XFileType destType, uint16_t kbps, const uint8_t* albumArt,
                                         uint32_t albumArtSize, uint32_t startInSeconds, uint32_t endInSeconds)
    : MusicTranscoder(path, sourceType, durationInSeconds, channels, samplingInHertz, destType, kbps, albumArt,
                      albumArtSize, startInSeconds, endInSeconds) {}

MusicTranscoderNull::~MusicTranscoderNull() {
  if (_file) CloseTrackedFile(_file, true);
}

bool MusicTranscoderNull::Init(int64_t audioStart, int bitRateKbps, bool) {
  // A second Init while the file is open is refused, so the read position is kept.
  if (_file) return false;
  _file = OpenTrackedFile(_path, 0, 1);
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d opening file <%s>", errno, PathText());
    return false;
  }
  _currentBuffer.reset(new uint8_t[kBufferBytes]);
  // Without a start second or a known duration, reading begins at byte 0, not at audioStart.
  if (startOfRangeInSeconds == 0 || sourceDurationInSeconds == 0) return true;
  // For example, second 10 at 128 kbit/s skips 10 * 128 * 128 = 163840 bytes past audioStart.
  const uint32_t skip = startOfRangeInSeconds * 128u * static_cast<uint32_t>(bitRateKbps);
  return fseeko(_file, static_cast<off_t>(audioStart + skip), SEEK_SET) == 0;
}

uint8_t* MusicTranscoderNull::GetNextBuffer(int& length) {
  length = 0;
  if (!_file) _failed = true;
  if (_endOfStream || !_file) return nullptr;
  const size_t n = fread(_currentBuffer.get(), 1, kBufferBytes, _file);
  if (n == 0) {
    _endOfStream = true;
    _failed = ferror(_file) != 0;
    return nullptr;
  }
  length = static_cast<int>(n);
  return _currentBuffer.get();
}
