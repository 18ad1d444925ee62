#include "MusicTranscoder/LameEncoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/MediaFileParser.h"

namespace {

// LAME's bound on the bytes one encoding call may produce, and the least
// we ever offer it.
constexpr int kMinOutputBytes = 147456;
constexpr int kFlushBytes = 7200;
// The tag's own frames and headers around the picture.
constexpr int kTagOverheadBytes = 1024;
constexpr uint32_t kThumbnailPixels = 1024;
constexpr uint32_t kSmallestThumbnailPixels = 256;
constexpr int kThumbnailQuality = 75;

void EncoderErrorOutput(const char* format, va_list args) {
  TraceWrite(QEL_TRACE_ERROR, __FILE__, __PRETTY_FUNCTION__, __LINE__, format, args);
}

void EncoderMsgOutput(const char* format, va_list args) {
  TraceWrite(QEL_TRACE_ERROR, __FILE__, __PRETTY_FUNCTION__, __LINE__, format, args);
}

void EncoderDebugOutput(const char*, va_list) {}

}  // namespace

LameEncoder::LameEncoder(uint16_t channels, uint32_t samplingInHertz, uint16_t kbps, const uint8_t* albumArt,
                         int albumArtSize, bool gapless)
    : _sourceNumberOfChannels(channels),
      _sourceSamplingInHertz(samplingInHertz),
      _bitRate(kbps),
      _albumArt(albumArt),
      _albumArtSize(albumArtSize),
      _gapless(gapless) {
  if (!_sourceNumberOfChannels || !_sourceSamplingInHertz) {
    QEL_ASSERT(_sourceNumberOfChannels && _sourceSamplingInHertz);
    if (!_sourceNumberOfChannels) _sourceNumberOfChannels = 2;
    if (!_sourceSamplingInHertz) _sourceSamplingInHertz = 44100;
  }
}

LameEncoder::~LameEncoder() {
  if (_handle) lame_close(_handle);
}

bool LameEncoder::Init() {
  if (_handle) return true;
  _handle = lame_init();
  if (!_handle) {
    QEL_TRACE(QEL_TRACE_ERROR, "Parameters Initialization Error");
    return false;
  }
  if (_gapless) {
    lame_set_findReplayGain(_handle, 1);
  } else {
    lame_set_bWriteVbrTag(_handle, 0);
  }
  lame_set_errorf(_handle, EncoderErrorOutput);
  lame_set_msgf(_handle, EncoderMsgOutput);
  lame_set_debugf(_handle, EncoderDebugOutput);
  lame_set_num_channels(_handle, _sourceNumberOfChannels);
  lame_set_in_samplerate(_handle, static_cast<int>(_sourceSamplingInHertz));
  lame_set_VBR(_handle, vbr_off);
  lame_set_brate(_handle, _bitRate);
  lame_set_mode(_handle, _sourceNumberOfChannels == 2 ? JOINT_STEREO : MONO);
  SetAlbumArt();
  if (lame_init_params(_handle) == -1) {
    QEL_TRACE(QEL_TRACE_ERROR, "Parameters Initialization Error");
    return false;
  }
  return true;
}

void LameEncoder::SetAlbumArt() {
  if (!_albumArt || _albumArtSize <= 0) return;
  id3tag_v2_only(_handle);
  if (_albumArtSize <= kMaxAlbumArtBytes &&
      id3tag_set_albumart(_handle, reinterpret_cast<const char*>(_albumArt), static_cast<size_t>(_albumArtSize)) !=
          -1) {
    _tagBytesPending = _albumArtSize + kTagOverheadBytes;
    return;
  }
  // A format LAME does not take, or a picture too large for its buffer: a
  // JPEG thumbnail instead, smaller until it fits. Each smaller one is made
  // of the last, so the picture itself, whose decoding may take all a
  // picture's budget, is decoded once.
  std::unique_ptr<uint8_t[]> larger;
  const uint8_t* picture = _albumArt;
  uint32_t pictureLength = static_cast<uint32_t>(_albumArtSize);
  for (uint32_t side = kThumbnailPixels; side >= kSmallestThumbnailPixels; side /= 2) {
    uint8_t* thumbnail = nullptr;
    uint32_t thumbnailLength = 0;
    if (!CreateThumbnail(picture, pictureLength, side, &thumbnail, &thumbnailLength, kThumbnailQuality)) break;
    std::unique_ptr<uint8_t[]> owned(thumbnail);
    if (thumbnailLength <= static_cast<uint32_t>(kMaxAlbumArtBytes)) {
      // LAME keeps a copy of the picture.
      id3tag_set_albumart(_handle, reinterpret_cast<const char*>(thumbnail), thumbnailLength);
      _tagBytesPending = static_cast<int>(thumbnailLength) + kTagOverheadBytes;
      return;
    }
    larger = std::move(owned);
    picture = larger.get();
    pictureLength = thumbnailLength;
  }
  QEL_TRACE(QEL_TRACE_WARNING, "Album art of %d bytes refused by the encoder", _albumArtSize);
}

uint8_t* LameEncoder::ConvertedBufferNew(const int16_t* samples, int count, int& length) {
  if (!_handle && !Init()) return nullptr;
  const bool stereo = _sourceNumberOfChannels == 2;
  const int frames = stereo ? count / 2 : count;
  const int size = std::max(kMinOutputBytes, frames + frames / 4 + kFlushBytes) + _tagBytesPending;
  uint8_t* buffer = new uint8_t[size];
  // LAME takes the samples as writable but only reads them.
  short* pcm = const_cast<short*>(samples);
  const int used = stereo ? lame_encode_buffer_interleaved(_handle, pcm, frames, buffer, size)
                          : lame_encode_buffer(_handle, pcm, pcm, frames, buffer, size);
  if (used < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "bufferUsedBytes < 0");
    delete[] buffer;
    length = 0;
    return nullptr;
  }
  if (used > 0) _tagBytesPending = 0;
  length = used;
  return buffer;
}

uint8_t* LameEncoder::FlushBufferNew(int& length) {
  length = 0;
  if (!_handle && !Init()) return nullptr;
  const int tagSize = _gapless ? GetXingHeader(nullptr, 0) : 0;
  const int size = kFlushBytes + tagSize;
  uint8_t* buffer = new uint8_t[size];
  int used = lame_encode_flush(_handle, buffer, kFlushBytes);
  if (used < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "bufferUsedBytes < 0");
    used = 0;
  }
  length = used;
  if (_gapless) {
    const size_t tag = lame_get_lametag_frame(_handle, buffer + used, static_cast<size_t>(size - used));
    if (tag <= static_cast<size_t>(size - used)) length += static_cast<int>(tag);
  }
  return buffer;
}

int LameEncoder::GetXingHeader(uint8_t* buffer, int size) {
  if (!_handle) return 0;
  const size_t answer = lame_get_lametag_frame(_handle, buffer, buffer ? static_cast<size_t>(size) : 0);
  if (answer != 0 || buffer || !_gapless) return static_cast<int>(answer);
  // Until the first frame is out LAME answers 0, yet the upload asks for
  // the size right after Init. The tag frame is one unpadded frame of the
  // stream: samples per frame / 8 bytes per bit/s of rate.
  const int rate = lame_get_out_samplerate(_handle);
  if (rate <= 0) return 0;
  return static_cast<int>(static_cast<int64_t>(lame_get_framesize(_handle)) * lame_get_brate(_handle) * 125 / rate);
}
