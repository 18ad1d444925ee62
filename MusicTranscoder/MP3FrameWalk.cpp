/*
 * Walks MP3 frame headers from a file offset, adding up each frame's duration until a requested
 * second is passed, reading only a few header bytes per frame. When a header does not parse,
 * SeekToTime hands the offset to SeekToSyncMarker, which scans forward for a header confirmed by a
 * second valid header one frame length later, and the walk goes on from there. Both methods leave
 * the FILE positioned at the offset they return and report failures as negative codes.
 */
#include "MusicTranscoder/MP3FrameWalk.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/media/MP3Frame.h"

namespace {

constexpr size_t kSyncBlock = 259;

}  // namespace

int64_t MP3FrameWalk::SeekToTime(int64_t offset, uint32_t seconds) {
  // Seconds of audio in the frames stepped over so far, kept in double so that fractional
  // millisecond frame durations accumulate.
  double elapsed = 0.0;
  for (;;) {
    if (fseeko(_file, offset, SEEK_SET) != 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "Bad seek in file: %s to %ld", _pathText, static_cast<long>(offset));
      return -2;
    }
    uint8_t header[8];
    if (fread(header, 1, sizeof header, _file) != sizeof header) {
      QEL_TRACE(QEL_TRACE_ERROR, "Bad read in file: %s at %ld", _pathText, static_cast<long>(offset));
      return -3;
    }
    const MP3Frame frame(MP3Frame::HeaderAt(header, sizeof header, 0));
    if (frame.isValid()) {
      const int64_t length = frame.getFrameLength();
      const double duration = frame.getFrameDurationMs();
      // A free-format frame has no length we could step over.
      if (duration < 0 || length <= 0) {
        QEL_TRACE(QEL_TRACE_ERROR, "Bad MP3Header in file: %s at %ld", _pathText, static_cast<long>(offset));
        return -4;
      }
      elapsed += duration / 1000.0;
      // The frame returned is the first whose end lies past `seconds`: with 26 ms frames and
      // seconds = 1, frame 39 brings elapsed to 1.014 and its start minus 4 is returned. With
      // seconds = 0 the first valid frame is returned.
      if (elapsed > static_cast<double>(seconds)) {
        fseeko(_file, offset - 4, SEEK_SET);
        return offset - 4;
      }
      offset += length;
    } else {
      QEL_TRACE(QEL_TRACE_INFO, "Invalid frame file: %s at %ld - resyncing.", _pathText, static_cast<long>(offset));
      // The scan starts at the same offset, and its -1, -2 and -3 results all become -4 below.
      offset = SeekToSyncMarker(offset);
      if (offset < 0) {
        QEL_TRACE(QEL_TRACE_ERROR, "Couldn't resnyc.  Bailing.");
        return -4;
      }
      QEL_TRACE(QEL_TRACE_INFO, "Found sync frame at %ld", static_cast<long>(offset));
    }
  }
}

int64_t MP3FrameWalk::SeekToSyncMarker(int64_t offset) {
  uint8_t block[kSyncBlock];
  for (;;) {
    if (fseeko(_file, offset, SEEK_SET) != 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "Bad seek in file: %s to %ld", _pathText, static_cast<long>(offset));
      return -2;
    }
    const size_t n = fread(block, 1, sizeof block, _file);
    if (ferror(_file)) {
      QEL_TRACE(QEL_TRACE_ERROR, "Bad read in file: %s at %ld", _pathText, static_cast<long>(offset));
      return -3;
    }
    // A candidate must have 4 bytes inside the block. The byte test is a cheap filter for the
    // frame sync pattern before the full header is parsed.
    for (size_t p = 0; p + 4 <= n; ++p) {
      if (block[p] != 0xFF || (block[p + 1] & 0xE0) != 0xE0) continue;
      const MP3Frame frame(MP3Frame::HeaderAt(block, n, p));
      if (!frame.isValid()) continue;
      const int64_t candidate = offset + static_cast<int64_t>(p);
      // A lone 0xFF in audio data can pass the header check, so a candidate counts only when
      // another valid header follows one frame length later.
      if (fseeko(_file, candidate + frame.getFrameLength(), SEEK_SET) != 0) {
        QEL_TRACE(QEL_TRACE_ERROR, "Bad seek in file: %s to %ld", _pathText, static_cast<long>(candidate));
        return -2;
      }
      uint8_t next[8];
      // A short read here, such as a candidate whose next frame would lie past the end of the
      // file, ends the scan with -3 instead of trying later candidates.
      if (fread(next, 1, sizeof next, _file) != sizeof next) {
        QEL_TRACE(QEL_TRACE_ERROR, "Bad Read in file: %s to %ld", _pathText, static_cast<long>(candidate));
        return -3;
      }
      // On a miss the loop moves on to p + 1 inside the block already read. The next outer
      // iteration seeks again, so the file position moved by this check does not matter.
      if (MP3Frame(MP3Frame::HeaderAt(next, sizeof next, 0)).isValid()) {
        fseeko(_file, candidate, SEEK_SET);
        return candidate;
      }
    }
    // A short block means the end of the file was reached. Otherwise the next block starts n - 3
    // bytes on: for a full 259-byte block the offset advances by 256, and the inner loop, bounded
    // by p + 4 <= n, had stopped at p = 255.
    if (n < sizeof block) return -1;
    // The last three bytes may begin a header: look at them again.
    offset += static_cast<int64_t>(n) - 3;
  }
}
