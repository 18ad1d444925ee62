/*
 * Chooses the transcoder for a destination type and stores the state all transcoders share.
 * CreateTranscoder drops album art for ranges that do not begin at 0. It returns a converting
 * MusicTranscoderImpl for MP3 output and otherwise a MusicTranscoderNull that serves the file
 * unchanged. Both get the same arguments, which the protected constructor stores for subclasses.
 */
#include "MusicTranscoder/MusicTranscoder.h"

#include "MusicTranscoder/MusicTranscoderImpl.h"
#include "MusicTranscoder/MusicTranscoderNull.h"
#include "Shared/QelBase/QelTrace.h"

MusicTranscoder* MusicTranscoder::CreateTranscoder(const QelFilePath& path, XFileType sourceType,
                                                   uint32_t sourceDurationInSeconds, uint16_t channels,
                                                   uint32_t samplingInHertz, XFileType destType, uint16_t kbps,
                                                   const uint8_t* albumArt, uint32_t albumArtSize,
                                                   uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds) {
  // Cleared before the branch, so either kind of transcoder gets the stripped arguments.
  if (startOfRangeInSeconds != 0) {
    albumArt = nullptr;
    albumArtSize = 0;
  }
  if (destType == FILETYPE_MP3) {
    return new MusicTranscoderImpl(path, sourceType, sourceDurationInSeconds, channels, samplingInHertz, destType,
                                   kbps, albumArt, albumArtSize, startOfRangeInSeconds, endOfRangeInSeconds);
  }
  // Only a warning: the caller still gets a transcoder and receives the source bytes.
  QEL_TRACE(QEL_TRACE_WARNING,
            "No transcoding capabilities on this platform for source filetype %d or dest type %d, serving file raw",
            static_cast<int>(sourceType), static_cast<int>(destType));
  return new MusicTranscoderNull(path, sourceType, sourceDurationInSeconds, channels, samplingInHertz, destType, kbps,
                                 albumArt, albumArtSize, startOfRangeInSeconds, endOfRangeInSeconds);
}

// Only stores its arguments. The range is checked in MusicTranscoderImpl's constructor, and there
// it is only logged.
MusicTranscoder::MusicTranscoder(const QelFilePath& path, XFileType sourceType, uint32_t durationInSeconds,
                                 uint16_t channels, uint32_t samplingInHertz, XFileType destType, uint16_t kbps,
                                 const uint8_t* albumArt, uint32_t albumArtSize, uint32_t startInSeconds,
                                 uint32_t endInSeconds)
    : _path(path),
      _sourceFileType(sourceType),
      sourceDurationInSeconds(durationInSeconds),
      _channels(channels),
      _samplingInHertz(samplingInHertz),
      _destFileType(destType),
      _bitRate(kbps),
      _albumArt(albumArt),
      _albumArtSize(albumArtSize),
      startOfRangeInSeconds(startInSeconds),
      endOfRangeInSeconds(endInSeconds) {}

MusicTranscoder::~MusicTranscoder() = default;

int MusicTranscoder::GetXingHeader(uint8_t*, int) { return 0; }

// Messages get an empty string, not the bytes of a path that reported an error.
const char* MusicTranscoder::PathText() const { return _path.GetError() == 0 ? _path.GetBytes() : ""; }
