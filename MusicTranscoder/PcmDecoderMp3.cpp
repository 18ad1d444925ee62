#include "MusicTranscoder/PcmDecoderMp3.h"

#include <cerrno>

#include <mpg123.h>

#include "MusicTranscoder/MP3FrameWalk.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/media/Id3RawTag.h"

PcmDecoderMp3::PcmDecoderMp3(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                             uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : PcmDecoder(filePath, durationInSeconds, channels, samplingInHertz, startInSeconds, endInSeconds) {
  mpg123_init();
  int error = MPG123_OK;
  _handle = mpg123_new(nullptr, &error);
  if (!_handle) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to create mpg123 handle: %s", mpg123_plain_strerror(error));
    return;
  }
  mpg123_param(_handle, MPG123_VERBOSE, 0, 0.0);
  // The library would otherwise print its own complaints to standard error.
  // An ID3v2 tag before the audio is passed over by its length, unread:
  // the file's parse reads the tag, and decoding needs nothing of it.
  mpg123_param(_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
  mpg123_open_feed(_handle);
}

PcmDecoderMp3::~PcmDecoderMp3() {
  if (_file) CloseTrackedFile(_file, true);
  if (_handle) mpg123_delete(_handle);
  mpg123_exit();
}

bool PcmDecoderMp3::Init(int64_t audioStart, int) {
  if (!_handle) return false;
  _file = OpenTrackedFile(path, 0, 1);
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", PathText(), errno);
    return false;
  }
  if (startOfRangeInSeconds == 0 || sourceDurationInSeconds == 0) return PassLeadingTag();
  const int64_t position = SeekToTime(audioStart, startOfRangeInSeconds);
  if (position >= 0) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "MP3 Couldn't seek to time %d, in file: %s [error:%ld]",
            static_cast<int>(startOfRangeInSeconds), PathText(), static_cast<long>(position));
  return false;
}

bool PcmDecoderMp3::PassLeadingTag() {
  // The library passes over a tag only once it has been fed the whole of
  // it, which it holds meanwhile: as much memory as the tag's cover. It is
  // never fed the tag at the start; one further on it still passes over.
  uint8_t header[10];
  const uint64_t tagBytes = fread(header, 1, sizeof header, _file) == sizeof header ? Id3RawTag::TagBytes(header) : 0;
  if (fseeko(_file, static_cast<off_t>(tagBytes), SEEK_SET) == 0) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "MP3 Couldn't seek past the tag of %llu bytes in file: %s",
            static_cast<unsigned long long>(tagBytes), PathText());
  return false;
}

int PcmDecoderMp3::WaitForUpdate() {
  if (endOfStream) return 0;
  _decodedBytes = 0;
  for (;;) {
    int result;
    size_t done = 0;
    const bool fed = _needsInput;
    if (_needsInput) {
      const size_t n = fread(_input, 1, kInputBytes, _file);
      if (n == 0) {
        endOfStream = true;
        if (ferror(_file)) {
          QEL_TRACE(QEL_TRACE_ERROR, "MP3 decoding error %d reading input file", errno);
          return -1;
        }
        return 0;
      }
      _needsInput = false;
      result = mpg123_decode(_handle, _input, n, _output, kOutputBytes, &done);
    } else {
      result = mpg123_decode(_handle, nullptr, 0, _output, kOutputBytes, &done);
    }
    _decodedBytes = done;

    if (result == MPG123_ERR) {
      QEL_TRACE(QEL_TRACE_ERROR, "MP3 decoding error: %s", mpg123_strerror(_handle));
      endOfStream = true;
      return -1;
    }
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(_handle, &rate, &channels, &encoding);
      if (static_cast<uint16_t>(channels) != _sourceNumberOfChannels ||
          rate != static_cast<long>(_sourceSamplingInHertz)) {
        QEL_TRACE(QEL_TRACE_ERROR,
                  "Unsupported change of format from  %ld Hz to %ld Hz and %d channels to %d (encoding value %d)",
                  static_cast<long>(_sourceSamplingInHertz), rate, static_cast<int>(_sourceNumberOfChannels),
                  channels, encoding);
        endOfStream = true;
        return -1;
      }
    } else if (result == MPG123_NEED_MORE) {
      _needsInput = true;
    } else if (!fed && done == 0) {
      // Nothing came out without new input: feed more rather than asking
      // again forever.
      _needsInput = true;
    }
    if (_decodedBytes > 0) return 1;
  }
}

int16_t* PcmDecoderMp3::GetPcmBuffer(int& count) {
  count = static_cast<int>(_decodedBytes / 2);
  return reinterpret_cast<int16_t*>(_output);
}

int64_t PcmDecoderMp3::SeekToTime(int64_t offset, uint32_t seconds) {
  return MP3FrameWalk(_file, PathText()).SeekToTime(offset, seconds);
}

int64_t PcmDecoderMp3::SeekToSyncMarker(int64_t offset) { return MP3FrameWalk(_file, PathText()).SeekToSyncMarker(offset); }
