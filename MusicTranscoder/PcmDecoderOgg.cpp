/*
 * Decodes an Ogg Vorbis file into signed 16-bit PCM with libvorbisfile, reading through callbacks
 * over a FILE from the tracked-file registry. Init must run first: it opens the file and the
 * stream, records the first link's rate and channel count, and seeks to the start second or
 * rewinds a chained file. Each WaitForUpdate call then decodes one block into _output and checks
 * its format, and GetPcmBuffer exposes that block until the next call overwrites it.
 */
#include "MusicTranscoder/PcmDecoderOgg.h"

// Only our own callbacks: the library's ready-made ones are unused statics.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cerrno>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"

namespace {

size_t ReadFile(void* buffer, size_t size, size_t count, void* file) {
  return fread(buffer, size, count, static_cast<FILE*>(file));
}

int SeekFile(void* file, ogg_int64_t offset, int whence) {
  if (!file) return -1;
  return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence);
}

long TellFile(void* file) { return static_cast<long>(ftello(static_cast<FILE*>(file))); }

// Passed to ov_read so the samples come out in host byte order, since GetPcmBuffer reads them in
// place as int16_t.
constexpr int kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

}  // namespace

PcmDecoderOgg::PcmDecoderOgg(const QelFilePath& filePath, uint32_t durationInSeconds, uint16_t channels,
                             uint32_t samplingInHertz, uint32_t startInSeconds, uint32_t endInSeconds)
    : PcmDecoder(filePath, durationInSeconds, channels, samplingInHertz, startInSeconds, endInSeconds),
      _stream(std::make_unique<OggVorbis_File>()) {}

// ov_clear runs only after a successful open, and before the file is closed, since the callback
// table has no close function.
PcmDecoderOgg::~PcmDecoderOgg() {
  if (_streamOpen) ov_clear(_stream.get());
  if (_file) CloseTrackedFile(_file, true);
}

bool PcmDecoderOgg::Init(int64_t, int) {
  _file = OpenTrackedFile(path, 0, 1);
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", PathText(), errno);
    return false;
  }
  // No close callback: the file is closed here, through the registry that
  // opened it.
  const ov_callbacks callbacks = {ReadFile, SeekFile, nullptr, TellFile};
  if (ov_open_callbacks(_file, _stream.get(), nullptr, 0, callbacks) < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to initialize file: %s", PathText());
    // Closed and nulled here so the destructor does not close it again; _streamOpen stays false,
    // so ov_clear is skipped too.
    CloseTrackedFile(_file, true);
    _file = nullptr;
    return false;
  }
  _streamOpen = true;
  // The current link's info, here the first link's: the reference every later block is checked
  // against.
  const vorbis_info* info = ov_info(_stream.get(), -1);
  if (info) {
    _rate = info->rate;
    _channels = info->channels;
  }
  // An unseekable stream decodes from its first sample whatever the start second.
  if (!ov_seekable(_stream.get())) return true;
  if (startOfRangeInSeconds != 0 && sourceDurationInSeconds != 0) {
    // A second the file does not reach must not decode from its start.
    if (ov_time_seek(_stream.get(), static_cast<double>(startOfRangeInSeconds)) != 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "Unable to seek to second %u in file: %s", startOfRangeInSeconds, PathText());
      return false;
    }
  } else if (ov_streams(_stream.get()) > 1 && ov_pcm_seek(_stream.get(), 0) != 0) {
    // Finding a chained file's links leaves the stream in its last one.
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to rewind chained file: %s", PathText());
    return false;
  }
  return true;
}

int PcmDecoderOgg::WaitForUpdate() {
  if (endOfStream) return 0;
  const long bytes = ov_read(_stream.get(), _output, kOutputBytes, kBigEndian, 2, 1, &_bitstream);
  if (bytes < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "OggVorbis Decode Error from file %s", PathText());
    return -1;
  }
  if (bytes == 0) {
    // Latched, so every later call returns 0 without reading.
    endOfStream = true;
    return 0;
  }
  const vorbis_info* info = ov_info(_stream.get(), -1);
  if (!info || info->rate != _rate || info->channels != _channels) {
    QEL_TRACE(QEL_TRACE_ERROR,
              "OggVorbis link %d of file %s has another format (%ld Hz, %d channels) than the first (%ld Hz, %d "
              "channels)",
              _bitstream + 1, PathText(), info ? info->rate : 0L, info ? info->channels : 0, _rate, _channels);
    return -1;
  }
  // A full read of 8192 bytes gives GetPcmBuffer 4096 interleaved samples, 2048 per channel in
  // stereo.
  _bytesDecoded = bytes;
  return 1;
}

int16_t* PcmDecoderOgg::GetPcmBuffer(int& count) {
  count = static_cast<int>(_bytesDecoded / 2);
  return reinterpret_cast<int16_t*>(_output);
}
