#include "MusicTranscoder/SpectrogramDecoderMp3.h"

#include <cerrno>
#include <cstring>

#include "MusicTranscoder/MP3FrameWalk.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"

namespace {

constexpr uint32_t kSupportedRate = 44100;
// The frequency lines carry no sample encoding; the format message reports 0.
constexpr int kLinesEncoding = 0;

}  // namespace

SpectrogramDecoderMp3::SpectrogramDecoderMp3(const QelFilePath& filePath, uint16_t channelCount, uint32_t rate,
                                             uint32_t start, uint32_t end)
    : path(filePath),
      channels(channelCount),
      sampleRate(rate),
      startSecond(start),
      endSecond(end),
      decoder(std::make_unique<Layer3FrequencyDecoder>()) {
  std::memset(output, 0, sizeof output);
  std::memset(granule, 0, sizeof granule);
}

SpectrogramDecoderMp3::~SpectrogramDecoderMp3() {
  if (file) CloseTrackedFile(file, true);
}

const char* SpectrogramDecoderMp3::PathText() const { return path.GetError() == 0 ? path.GetBytes() : ""; }

bool SpectrogramDecoderMp3::Init(int64_t audioStart) {
  if (sampleRate != kSupportedRate) {
    QEL_TRACE(QEL_TRACE_ERROR, "Sampling rate %ud is not supported.", sampleRate);
    return false;
  }
  file = OpenTrackedFile(path, 0, 1);
  if (!file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", PathText(), errno);
    return false;
  }
  // From second 0 the decoder reads the file from its first byte and skips
  // the tags itself.
  if (startSecond == 0) return true;
  const int64_t position = SeekToTime(audioStart, startSecond);
  if (position >= 0) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "MP3 Couldn't seek to time %d, in file: %s [error:%ld]", static_cast<int>(startSecond),
            PathText(), static_cast<long>(position));
  return false;
}

int SpectrogramDecoderMp3::DecodeGranule() {
  if (needFrame) {
    bool frameReady = false;
    while (!frameReady) {
      if (lastResult == Layer3FrequencyDecoder::kError) {
        QEL_TRACE(QEL_TRACE_ERROR, "MP3 decoding error: %s", decoder->ErrorText());
        return -1;
      }
      if (lastResult == Layer3FrequencyDecoder::kNeedMore || bytesRead == 0) {
        bytesRead = fread(input, 1, kInputBytes, file);
        if (bytesRead == 0) {
          // A read that fails is no end of file: a range cut short by it
          // would pass for a whole fingerprint.
          if (ferror(file)) {
            QEL_TRACE(QEL_TRACE_ERROR, "MP3 decoding error %d reading input file", errno);
            return -1;
          }
          return 0;
        }
        lastResult = decoder->Decode(input, bytesRead);
      } else {
        lastResult = decoder->Decode(nullptr, 0);
      }
      if (lastResult == Layer3FrequencyDecoder::kNewFormat) {
        const long rate = decoder->SampleRate();
        const int streamChannels = decoder->Channels();
        if (static_cast<uint16_t>(streamChannels) != channels || rate != static_cast<long>(sampleRate)) {
          QEL_TRACE(QEL_TRACE_ERROR,
                    "Unsupported change of format from  %ld Hz to %ld Hz and %d channels to %d (encoding value %d)",
                    static_cast<long>(sampleRate), rate, static_cast<int>(channels), streamChannels, kLinesEncoding);
          return -1;
        }
      } else if (lastResult == Layer3FrequencyDecoder::kFrame) {
        TakeFrame();
        frameReady = true;
      }
    }
    std::memcpy(granule, output[0], sizeof granule);
    needFrame = false;
  } else {
    std::memcpy(granule, output[1], sizeof granule);
    needFrame = true;
  }
  elapsedSeconds = elapsedSeconds + (1.0f / static_cast<float>(sampleRate)) * 576.0f;
  return elapsedSeconds < static_cast<float>(endSecond - startSecond) ? 1 : 0;
}

// A stereo granule is taken as the mean of its two channels after stereo
// processing. The fingerprint describes the music, wherever it sits between
// the speakers: one channel alone would miss what is panned to the other.
// The lines are linear in the samples, so the mean is the spectrum of the
// mono mix-down (when both channels use the same block type, as they
// nearly always do), and a mono copy of the same music gives the same
// lines; mid/side coded frames give it without loss, since the mean is their
// mid channel scaled.
void SpectrogramDecoderMp3::TakeFrame() {
  for (int gr = 0; gr < Layer3FrequencyDecoder::kGranules; ++gr) {
    const float* left = decoder->Lines(gr, 0);
    if (decoder->Channels() == 1) {
      std::memcpy(output[gr], left, sizeof output[gr]);
      continue;
    }
    const float* right = decoder->Lines(gr, 1);
    for (int k = 0; k < kGranuleLines; ++k) output[gr][k] = (left[k] + right[k]) * 0.5f;
  }
}

int64_t SpectrogramDecoderMp3::SeekToTime(int64_t offset, uint32_t seconds) {
  return MP3FrameWalk(file, PathText()).SeekToTime(offset, seconds);
}

int64_t SpectrogramDecoderMp3::SeekToSyncMarker(int64_t offset) {
  return MP3FrameWalk(file, PathText()).SeekToSyncMarker(offset);
}
