/*
 * Chooses and builds the decoder for a source type, and holds what all decoders share: the path,
 * the record's duration, channels and rate, and the requested range. The base also supplies
 * defaults that subclasses can replace: no gapless information and the record's channel count. It
 * gives a path string for log messages as well.
 */
#include "MusicTranscoder/PcmDecoder.h"

#include "MusicTranscoder/PcmDecoderAac.h"
#include "MusicTranscoder/PcmDecoderAlac.h"
#include "MusicTranscoder/PcmDecoderFlac.h"
#include "MusicTranscoder/PcmDecoderMp3.h"
#include "MusicTranscoder/PcmDecoderOgg.h"
#include "Shared/QelBase/QelTrace.h"

PcmDecoder* PcmDecoder::CreateDecoder(const QelFilePath& path, XFileType sourceType, uint32_t sourceDurationInSeconds,
                                      uint16_t channels, uint32_t samplingInHertz, uint32_t startOfRangeInSeconds,
                                      uint32_t endOfRangeInSeconds) {
  // M4A and ALAC both live in MP4 files but get separate decoders. Any other type returns null
  // after the log, and the caller owns any decoder returned.
  switch (sourceType) {
    case FILETYPE_ALAC:
      return new PcmDecoderAlac(path, sourceDurationInSeconds, channels, samplingInHertz, startOfRangeInSeconds,
                                endOfRangeInSeconds);
    case FILETYPE_FLAC:
      return new PcmDecoderFlac(path, sourceDurationInSeconds, channels, samplingInHertz, startOfRangeInSeconds,
                                endOfRangeInSeconds);
    case FILETYPE_M4A:
      return new PcmDecoderAac(path, sourceDurationInSeconds, channels, samplingInHertz, startOfRangeInSeconds,
                               endOfRangeInSeconds);
    case FILETYPE_MP3:
      return new PcmDecoderMp3(path, sourceDurationInSeconds, channels, samplingInHertz, startOfRangeInSeconds,
                               endOfRangeInSeconds);
    case FILETYPE_OGGVORBIS:
      return new PcmDecoderOgg(path, sourceDurationInSeconds, channels, samplingInHertz, startOfRangeInSeconds,
                               endOfRangeInSeconds);
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unsupported PCM decoding requested for file type %d", static_cast<int>(sourceType));
      return nullptr;
  }
}

PcmDecoder::PcmDecoder(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                       uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : path(filePath),
      sourceDurationInSeconds(durationInSeconds),
      _sourceNumberOfChannels(channels),
      _sourceSamplingInHertz(samplingInHertz),
      startOfRangeInSeconds(startInSeconds),
      endOfRangeInSeconds(endInSeconds) {}

PcmDecoder::~PcmDecoder() = default;

// Leaves delay and total untouched and reports that no gapless information is known.
bool PcmDecoder::GetGaplessInfo(int64_t&, int64_t&) { return false; }

// This is the file record's count, which can differ from what a subclass's decoder really outputs.
uint16_t PcmDecoder::GetNumberOfChannels() { return _sourceNumberOfChannels; }

// A path whose GetError is nonzero yields an empty string, so a %s format still gets a valid
// pointer.
const char* PcmDecoder::PathText() const { return path.GetError() == 0 ? path.GetBytes() : ""; }
