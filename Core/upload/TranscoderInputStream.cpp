/*
 * Serves an upload body by pulling buffers from a transcoder it owns and copying them into the
 * caller's buffer. When a buffer is larger than a read asks for, the surplus is kept as pending
 * state (pointer, offset, count), and later reads drain it before the transcoder is asked again.
 * seek only moves forward: it uses up pending bytes, then transcodes and drops buffers until the
 * offset falls inside one, whose rest becomes pending. _delivered is the stream position of the
 * next byte a read hands out, and read and seek keep it in step with the pending bytes.
 */
#include "Core/upload/TranscoderInputStream.h"

#include "MusicTranscoder/MusicTranscoder.h"
#include "Shared/QelBase/QelTrace.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// Bytes asked of the transcoder per step while seeking; the size actually used is whatever
// GetNextBuffer reports back.
const size_t kSeekRequest = 4096;
}

TranscoderInputStream::TranscoderInputStream(MusicTranscoder* transcoder, int64_t length, size_t size)
    : _transcoder(transcoder), _length(length), _size(size) {}

TranscoderInputStream::~TranscoderInputStream() { delete _transcoder; }

const uint8_t* TranscoderInputStream::NextBuffer(size_t request, uint64_t& count) {
  // GetNextBuffer takes and reports its size through an int, so the request is clamped to INT_MAX,
  // and a reported size of zero or less counts as no buffer.
  int produced = static_cast<int>(std::min<size_t>(request, INT_MAX));
  const uint8_t* buffer = _transcoder->GetNextBuffer(produced);
  if (buffer == nullptr || produced <= 0) return nullptr;
  count = static_cast<uint64_t>(produced);
  return buffer;
}

int32_t TranscoderInputStream::read(void* buffer, size_t length) {
  if (buffer == nullptr) return -1;
  // The return type is int32_t, so one read delivers at most INT32_MAX bytes.
  length = std::min<size_t>(length, INT32_MAX);
  if (length == 0) return 0;
  uint64_t copied = 0;
  if (_pendingBuffer != nullptr) {
    copied = std::min<uint64_t>(_pendingCount, length);
    memcpy(buffer, _pendingBuffer + _pendingOffset, copied);
    // If the pending rest fits, it is released; otherwise offset and count move by the amount
    // copied. For example, 10 pending bytes and a 4-byte read leave the offset 4 further on and 6
    // bytes pending.
    if (_pendingCount <= length) {
      _pendingBuffer = nullptr;
      _pendingCount = 0;
    } else {
      _pendingOffset += copied;
      _pendingCount -= copied;
    }
  } else {
    uint64_t produced = 0;
    const uint8_t* next = NextBuffer(length, produced);
    // With no buffer, the end of the audio reads as 0 and a failed transcoder reads as -1.
    if (next == nullptr) return _transcoder->Failed() ? -1 : 0;
    copied = std::min<uint64_t>(produced, length);
    memcpy(buffer, next, copied);
    // The transcoder may report more than was requested; the surplus is kept as a pointer into its
    // buffer and is read from there on the next call.
    if (copied < produced) {
      _pendingBuffer = next;
      _pendingOffset = copied;
      _pendingCount = produced - copied;
    }
  }
  _delivered += copied;
  return static_cast<int32_t>(copied);
}

int32_t TranscoderInputStream::seek(size_t offset) {
  // Bytes before _delivered are gone, so only forward moves can succeed.
  if (offset < _delivered) return -1;
  // What is pending lies right after what was delivered: it is passed over
  // (or kept from the offset on), never dropped unread as if it were gone.
  uint64_t bufferStart = _delivered;
  if (_pendingBuffer != nullptr) {
    // The offset falls inside the pending rest, so offset - _delivered bytes of it are skipped.
    // For example, _delivered 100, 50 pending and offset 120 move the pending offset by 20 and
    // leave 30 pending; the position before the seek is returned.
    if (offset < _delivered + _pendingCount) {
      _pendingOffset += offset - _delivered;
      _pendingCount -= offset - _delivered;
      _delivered = offset;
      return static_cast<int32_t>(std::min<uint64_t>(bufferStart, INT32_MAX));
    }
    // Otherwise the whole pending rest is passed over and counted as delivered before the
    // transcoder is asked for more.
    _delivered += _pendingCount;
    _pendingBuffer = nullptr;
    _pendingCount = 0;
  }
  for (;;) {
    uint64_t produced = 0;
    const uint8_t* next = NextBuffer(kSeekRequest, produced);
    if (next == nullptr) {
      // The very end is a place like any other: a session that holds every
      // byte but missed the body's end is finished by an empty rest.
      if (offset == _delivered && !_transcoder->Failed())
        return static_cast<int32_t>(std::min<uint64_t>(_delivered, INT32_MAX));
      return -1;
    }
    // The target lies in this buffer, so its rest from the offset on becomes pending. For example,
    // _delivered 4096, 4096 produced and offset 5000 give pending offset 904 and count 3192, and
    // the buffer's start, 4096, is returned.
    if (offset < _delivered + produced) {
      bufferStart = _delivered;
      _pendingBuffer = next;
      _pendingOffset = offset - _delivered;
      _pendingCount = produced - _pendingOffset;
      _delivered = offset;
      return static_cast<int32_t>(std::min<uint64_t>(bufferStart, INT32_MAX));
    }
    // The whole buffer lies before the offset, so it is dropped and counted as delivered.
    _delivered += produced;
  }
}

int64_t TranscoderInputStream::get_length() { return _length; }

const QelFilePath& TranscoderInputStream::get_path() { return _transcoder->GetPath(); }

size_t TranscoderInputStream::get_size() { return _size; }

// This always logs an error and returns an empty path.
QelFilePath TranscoderInputStream::complete_as_file_path(size_t*) {
  QEL_TRACE(QEL_TRACE_ERROR, "Not supported on this platform");
  return QelFilePath();
}
