/*
 * Converts a supported source into MP3 by joining a PcmDecoder to a MusicEncoder, with optional
 * gapless trimming and a cap on the samples encoded for a range. Init builds the decoder, then the
 * encoder using the decoder's channel count, then the trimmer and the limit. GetNextBuffer pulls
 * PCM until the encoder yields bytes, and flushes the encoder when the decoder ends or the limit
 * has been reached. The constructor only logs broken preconditions and carries on. Each returned
 * buffer is held in _currentBuffer until the next call replaces it.
 */
#include "MusicTranscoder/MusicTranscoderImpl.h"

#include "Shared/QelBase/QelTrace.h"

namespace {

// Logs and returns, so a broken precondition does not stop construction.
void AssertionFailure(const char* text) { QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", text); }

}  // namespace

MusicTranscoderImpl::MusicTranscoderImpl(const QelFilePath& path, XFileType sourceType,
                                         uint32_t durationInSeconds, uint16_t channels, uint32_t samplingInHertz,
                                         XFileType destType, uint16_t kbps, const uint8_t* albumArt,
                                         uint32_t albumArtSize, uint32_t startInSeconds, uint32_t endInSeconds)
    : MusicTranscoder(path, sourceType, durationInSeconds, channels, samplingInHertz, destType, kbps, albumArt,
                      albumArtSize, startInSeconds, endInSeconds) {
  // FILETYPE_WMA passes this check, but Init's switch rejects it.
  if (!(_sourceFileType == FILETYPE_MP3 || _sourceFileType == FILETYPE_WMA || _sourceFileType == FILETYPE_M4A ||
        _sourceFileType == FILETYPE_M4B || _sourceFileType == FILETYPE_FLAC ||
        _sourceFileType == FILETYPE_OGGVORBIS || _sourceFileType == FILETYPE_ALAC)) {
    AssertionFailure(
        "_sourceFileType == FILETYPE_MP3 || _sourceFileType == FILETYPE_WMA || _sourceFileType == FILETYPE_M4A || "
        "_sourceFileType == FILETYPE_M4B || _sourceFileType == FILETYPE_FLAC || _sourceFileType == "
        "FILETYPE_OGGVORBIS || _sourceFileType == FILETYPE_ALAC");
  }
  // An Ogg Vorbis destination passes here, but MusicEncoder::CreateEncoder returns null for it, so
  // Init would fail.
  if (!(_destFileType == FILETYPE_MP3 || _destFileType == FILETYPE_OGGVORBIS))
    AssertionFailure("_destFileType == FILETYPE_MP3 || _destFileType == FILETYPE_OGGVORBIS");
  if (sourceDurationInSeconds == 0) {
    if (startOfRangeInSeconds) AssertionFailure("!startOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)");
    if (endOfRangeInSeconds) AssertionFailure("!endOfRangeInSeconds ? true : (sourceDurationInSeconds > 0)");
  }
  // With a 200 s source, a range of 30 to 60 passes and 0 to 0 (the whole file) skips the test. 60
  // to 30, or a start with no end, is logged.
  if ((endOfRangeInSeconds || startOfRangeInSeconds) &&
      !(endOfRangeInSeconds && endOfRangeInSeconds > startOfRangeInSeconds &&
        endOfRangeInSeconds <= sourceDurationInSeconds && startOfRangeInSeconds <= sourceDurationInSeconds)) {
    AssertionFailure(
        "(endOfRangeInSeconds || startOfRangeInSeconds) ? ((endOfRangeInSeconds && (endOfRangeInSeconds > "
        "startOfRangeInSeconds)) && (endOfRangeInSeconds <= sourceDurationInSeconds) && (startOfRangeInSeconds <= "
        "sourceDurationInSeconds)) : true");
  }
}

MusicTranscoderImpl::~MusicTranscoderImpl() = default;

bool MusicTranscoderImpl::Init(int64_t audioStart, int bitRateKbps, bool gapless) {
  switch (_sourceFileType) {
    case FILETYPE_ALAC:
    case FILETYPE_FLAC:
    case FILETYPE_M4A:
    case FILETYPE_M4B:
    case FILETYPE_MP3:
    case FILETYPE_OGGVORBIS:
      break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "FileType %d not supported by this transcoder", static_cast<int>(_sourceFileType));
      return false;
  }
  _decoder.reset(PcmDecoder::CreateDecoder(_path, _sourceFileType, sourceDurationInSeconds, _channels,
                                           _samplingInHertz, startOfRangeInSeconds, endOfRangeInSeconds));
  if (!_decoder || !_decoder->Init(audioStart, bitRateKbps)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize the PCM Stream for file %s", PathText());
    return false;
  }
  // The encoder and the trimmer take the decoder's channel count rather than _channels from the
  // file record, so all three agree on the interleaving.
  const uint16_t channels = _decoder->GetNumberOfChannels();
  _encoder.reset(MusicEncoder::CreateEncoder(channels, _samplingInHertz, _destFileType, _bitRate, _albumArt,
                                             _albumArtSize, gapless));
  if (!_encoder || !_encoder->Init()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize Stream Encoder");
    return false;
  }
  // Trimming follows the decoder's own delay and length, with or without
  // the gapless tag.
  int64_t delay = 0;
  int64_t total = 0;
  // Without gapless information from the decoder there is no trimmer, and the PCM passes
  // untouched.
  if (_decoder->GetGaplessInfo(delay, total)) _trimmer = std::make_unique<GaplessTrimmer>(delay, total, channels);
  if (endOfRangeInSeconds > startOfRangeInSeconds) {
    // Counts interleaved values: a range of 30 to 60 at 44100 Hz stereo gives 30 * 44100 * 2 =
    // 2,646,000. The difference is cast first, so the product is computed in 64 bits.
    _sampleLimit = static_cast<uint64_t>(endOfRangeInSeconds - startOfRangeInSeconds) * _samplingInHertz * channels;
  }
  return true;
}

uint8_t* MusicTranscoderImpl::GetNextBuffer(int& length) {
  // Every call after the end returns null. A null encoder means Init never succeeded, which is
  // reported as a failure.
  if (_endOfStream || !_encoder) {
    // Without an encoder Init never succeeded: there was no audio to end.
    if (!_encoder) _failed = true;
    length = 0;
    return nullptr;
  }
  // The limit is looked at once per call: the buffers decoded until the
  // encoder yields bytes may pass it.
  if (_sampleLimit == 0 || _samplesEncoded < _sampleLimit) {
    // Goes on past buffers the trimmer empties and past inputs the encoder holds back, so each
    // return carries bytes or ends the stream.
    for (;;) {
      // Below zero is a decode failure, which ends the stream as failed. Zero is the end of the
      // audio and leads to the flush. Above zero, a PCM buffer is ready.
      const int update = _decoder->WaitForUpdate();
      if (update < 0) {
        QEL_TRACE(QEL_TRACE_ERROR, "Stream conversion failed for file %s", PathText());
        _endOfStream = true;
        _failed = true;
        return nullptr;
      }
      if (update == 0) break;
      int count = 0;
      int16_t* pcm = _decoder->GetPcmBuffer(count);
      // The trimmer may shorten the buffer or return a count of 0, for samples inside the
      // decoder's delay or past its stated total.
      if (_trimmer) pcm = _trimmer->Trim(pcm, count);
      if (count <= 0) continue;
      // Counted after trimming, in the same interleaved units as _sampleLimit.
      _samplesEncoded += static_cast<uint64_t>(count);
      // Frees the buffer returned by the previous call and takes ownership of the encoder's new
      // one.
      _currentBuffer.reset(_encoder->ConvertedBufferNew(pcm, count, length));
      if (length > 0) return _currentBuffer.get();
    }
  }
  // Reached at the end of the audio or once the limit is met. _endOfStream keeps the flush to a
  // single call.
  return Flush(length);
}

uint8_t* MusicTranscoderImpl::Flush(int& length) {
  _endOfStream = true;
  // An empty flush returns null, and the stream then ends without being marked as failed.
  _currentBuffer.reset(_encoder->FlushBufferNew(length));
  return length > 0 ? _currentBuffer.get() : nullptr;
}

int MusicTranscoderImpl::GetXingHeader(uint8_t* buffer, int size) {
  // Returns 0 before a successful Init or when the encoder has no tag frame.
  return _encoder ? _encoder->GetXingHeader(buffer, size) : 0;
}
