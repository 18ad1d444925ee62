/*
 * Decodes FLAC through libFLAC, which reads the tracked file and reports back through static
 * callbacks that forward to this object. Init opens the file, reads the metadata (SetMetaData
 * records total samples, rate, channels and bit depth) and, for a start second, seeks. Each
 * WaitForUpdate then decodes one frame, and during it WriteCallback turns the block into
 * interleaved 16-bit stereo in _output and sets _samples. SetError and a refused block set _failed
 * and endOfStream.
 */
#include "MusicTranscoder/PcmDecoderFlac.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"

namespace {

PcmDecoderFlac* Self(void* data) { return static_cast<PcmDecoderFlac*>(data); }

// Fresh dither for one 24-bit sample taken down to 16 bits.
int32_t Dither() {
  // Each term is 0 to 254, so the average is too; for 10, 200, 50 and 100 it is 360 / 4 = 90.
  return (rand() % 255 + rand() % 255 + rand() % 255 + rand() % 255) / 4;
}

int16_t To16(FLAC__int32 sample, uint32_t bits) {
  if (bits == 16) return static_cast<int16_t>(sample);
  // The sum is clamped at the largest 24-bit value, so the shift by 8 cannot exceed 32767; for
  // example 1193046 plus a dither of 90 gives 1193136 >> 8 = 4660.
  return static_cast<int16_t>(std::min<int32_t>(sample + Dither(), 8388607) >> 8);
}

}  // namespace

PcmDecoderFlac::PcmDecoderFlac(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                               uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : PcmDecoder(filePath, durationInSeconds, channels, samplingInHertz, startInSeconds, endInSeconds) {}

// Each is released only if Init got that far, so a partly done Init is cleaned up as well.
PcmDecoderFlac::~PcmDecoderFlac() {
  if (_decoder) FLAC__stream_decoder_delete(_decoder);
  if (_file) CloseTrackedFile(_file, true);
}

bool PcmDecoderFlac::Init(int64_t, int) {
  _file = OpenTrackedFile(path, 0, 1);
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d opening file <%s>", errno, PathText());
    return false;
  }
  _decoder = FLAC__stream_decoder_new();
  if (!_decoder) {
    QEL_TRACE(QEL_TRACE_ERROR, "ERROR: allocating flac decoder\n");
    return false;
  }
  FLAC__stream_decoder_set_md5_checking(_decoder, true);
  const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
      _decoder, OnRead, OnSeek, OnTell, OnLength, OnEof, OnWrite, OnMetadata, OnError, this);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "ERROR: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
    return false;
  }
  // Must exist before any frame is decoded, and the seek below decodes one.
  _output.reset(new int16_t[kOutputSamples]);
  // Passes STREAMINFO to SetMetaData, which sets _totalSamples for the seek target and for the
  // check in WriteCallback.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(_decoder)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error locating the initial audio frame");
    return false;
  }
  if (startOfRangeInSeconds == 0 || sourceDurationInSeconds == 0) return true;
  // The target frame is in proportion to the duration: 30 s into a 240 s file of 10584000 frames
  // is 30 * 10584000 / 240 = 1323000.
  const double target = static_cast<double>(startOfRangeInSeconds) * static_cast<double>(_totalSamples) /
                        sourceDurationInSeconds;
  // Cleared so that a block written during the seek shows as _samples > 0.
  _samples = 0;
  // _failed catches an error that a callback reported during the seek, even when the seek call
  // itself returned true.
  if (!FLAC__stream_decoder_seek_absolute(_decoder, static_cast<FLAC__uint64>(target)) || _failed) {
    QEL_TRACE(QEL_TRACE_ERROR, "Seek error");
    return false;
  }
  // The seek decodes the block that holds the target, from the target on.
  _pending = _samples > 0;
  return true;
}

int PcmDecoderFlac::WaitForUpdate() {
  // The block the seek decoded is already in _output and is returned without decoding again.
  if (_pending) {
    _pending = false;
    return 1;
  }
  // After the end, every call gives the same answer: -1 after a failure, else 0.
  if (endOfStream) return _failed ? -1 : 0;
  _samples = 0;
  const bool processed = FLAC__stream_decoder_process_single(_decoder);
  // Only a processed frame with samples and no callback failure counts as a buffer; anything else
  // ends the stream.
  if (processed && _samples > 0 && !endOfStream) return 1;
  endOfStream = true;
  return _failed || !processed ? -1 : 0;
}

int16_t* PcmDecoderFlac::GetPcmBuffer(int& count) {
  count = static_cast<int>(_samples);
  return _output.get();
}

// Always 2, because WriteCallback writes every block as stereo.
uint16_t PcmDecoderFlac::GetNumberOfChannels() { return 2; }

void PcmDecoderFlac::SetMetaData(const FLAC__StreamMetadata* metadata) {
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
    QEL_ASSERT(false);
    return;
  }
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  _totalSamples = info.total_samples;
  QEL_ASSERT(_sourceSamplingInHertz == metadata->data.stream_info.sample_rate);
  QEL_ASSERT(_sourceNumberOfChannels == metadata->data.stream_info.channels);
  // From here on the stream's values are used, even where they differ from the record's.
  _sourceSamplingInHertz = info.sample_rate;
  _sourceNumberOfChannels = static_cast<uint16_t>(info.channels);
  _bitsPerSample = info.bits_per_sample;
}

FLAC__StreamDecoderWriteStatus PcmDecoderFlac::WriteCallback(const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[]) {
  // A STREAMINFO total of 0 means the count is unknown. Aborting makes process_single fail, so
  // WaitForUpdate returns -1.
  if (_totalSamples == 0) {
    QEL_TRACE(QEL_TRACE_ERROR,
              "ERROR: this example only works for FLAC files that have a _totalSamples count in STREAMINFO\n");
    endOfStream = true;
    _failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const uint32_t channels = frame->header.channels;
  const uint32_t bits = frame->header.bits_per_sample;
  // 65535 frames in stereo fill kOutputSamples exactly, so a larger block would not fit in
  // _output.
  if ((channels != 1 && channels != 2) || (bits != 16 && bits != 24) || frame->header.blocksize > 65535) {
    QEL_TRACE(QEL_TRACE_ERROR, "ERROR: this example only supports 16bit or 24bit mono or stereo streams\n");
    endOfStream = true;
    _failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  _samples = 0;
  const FLAC__int32* left = buffer[0];
  // For mono both pointers name the same channel, so each sample is written twice.
  const FLAC__int32* right = buffer[channels == 2 ? 1 : 0];
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    _output[_samples++] = To16(left[i], bits);
    _output[_samples++] = To16(right[i], bits);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Init after its seek and WaitForUpdate both read _failed, and WaitForUpdate then returns -1.
void PcmDecoderFlac::SetError(FLAC__StreamDecoderErrorStatus status) {
  QEL_TRACE(QEL_TRACE_ERROR, "Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
  endOfStream = true;
  _failed = true;
}

FLAC__StreamDecoderReadStatus PcmDecoderFlac::OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                     size_t* bytes, void* self) {
  FILE* file = Self(self)->_file;
  const size_t asked = *bytes;
  *bytes = asked ? fread(buffer, 1, asked, file) : 0;
  // Reading zero bytes, also when none were asked for, is the end of the stream unless the file
  // has its error flag set.
  if (*bytes > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  return ferror(file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus PcmDecoderFlac::OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self) {
  return fseeko(Self(self)->_file, static_cast<off_t>(offset), SEEK_SET) == 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus PcmDecoderFlac::OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
  const off_t at = ftello(Self(self)->_file);
  if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus PcmDecoderFlac::OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                         void* self) {
  struct stat info;
  // The length is the file's size from fstat.
  if (fstat(fileno(Self(self)->_file), &info) != 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(info.st_size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool PcmDecoderFlac::OnEof(const FLAC__StreamDecoder*, void* self) { return feof(Self(self)->_file) != 0; }

FLAC__StreamDecoderWriteStatus PcmDecoderFlac::OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                       const FLAC__int32* const buffer[], void* self) {
  return Self(self)->WriteCallback(frame, buffer);
}

void PcmDecoderFlac::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
  Self(self)->SetMetaData(metadata);
}

void PcmDecoderFlac::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
  Self(self)->SetError(status);
}
