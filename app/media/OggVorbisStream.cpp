#include "app/media/OggVorbisStream.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ParseStop.h"

namespace {

// Whether a whole page (its checksum right) begins in the last `window`
// bytes of the file.
bool EndsInPage(MediaFileReader& file, size_t window) {
  const uint64_t size = file.Size();
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, window));
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(tail));
  size_t got = 0;
  bool found = buffer != nullptr && file.Read(size - tail, buffer, tail, got) && got == tail &&
               ogg_sync_wrote(&sync, static_cast<long>(tail)) == 0;
  if (found) {
    // Below 0: bytes skipped up to a possible page; 0: no whole page left.
    ogg_page page;
    long result = -1;
    while (result < 0) result = ogg_sync_pageseek(&sync, &page);
    found = result > 0;
  }
  ogg_sync_clear(&sync);
  return found;
}

}  // namespace

size_t OggVorbisStream::Read(void* buffer, size_t size, size_t count, void* source) {
  Source& from = *static_cast<Source*>(source);
  // The library takes an empty read with errno set for a failed one.
  if (ParseStop::Requested()) {
    from.stopped = true;
    errno = EINTR;
    return 0;
  }
  if (size == 0) return 0;
  if (from.left < size) {
    from.overBudget = true;
    errno = EFBIG;
    return 0;
  }
  if (count > from.left / size) count = static_cast<size_t>(from.left / size);
  // As fread(3): the position moves past every byte read, whole items are
  // counted.
  size_t got = 0;
  if (!from.file->Read(from.position, buffer, size * count, got)) return 0;
  from.position += got;
  if (from.left != UINT64_MAX) from.left -= got;
  return got / size;
}

// As fseeko(3), which the library's own file reads use.
int OggVorbisStream::Seek(void* source, ogg_int64_t offset, int whence) {
  if (!source) return -1;
  Source& from = *static_cast<Source*>(source);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<ogg_int64_t>(from.position);
  } else if (whence == SEEK_END) {
    base = static_cast<ogg_int64_t>(from.file->Size());
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (offset < -base) {
    errno = EINVAL;
    return -1;
  }
  from.position = static_cast<uint64_t>(base + offset);
  return 0;
}

long OggVorbisStream::Tell(void* source) { return static_cast<long>(static_cast<Source*>(source)->position); }

OggVorbisStream::~OggVorbisStream() {
  if (_streamOpen) ov_clear(&_stream);
}

OggVorbisStream::OpenResult OggVorbisStream::Open(const QelFilePath& path) {
  if (!_file.Open(path)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", path.GetBytes(), errno);
    return OpenResult::kFileNotOpened;
  }
  if (!EndsInPage(_file, kTailBytes)) {
    QEL_TRACE(QEL_TRACE_WARNING, "OggVorbis file %s refused: no Ogg page near its end", path.GetBytes());
    return OpenResult::kNotVorbis;
  }
  _source.file = &_file;
  _source.position = 0;
  _source.left = kOpenBytes + _file.Size() / 8;
  // No close function: the file stays ours.
  const ov_callbacks callbacks = {Read, Seek, nullptr, Tell};
  const int result = ov_open_callbacks(&_source, &_stream, nullptr, 0, callbacks);
  _source.left = UINT64_MAX;
  if (result == 0) {
    _streamOpen = true;
    return OpenResult::kOpened;
  }
  if (_source.stopped) return OpenResult::kStopped;
  if (_source.overBudget) {
    QEL_TRACE(QEL_TRACE_WARNING, "OggVorbis file %s refused: no stream found within the bytes an open may read",
              path.GetBytes());
    return OpenResult::kNotVorbis;
  }
  QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file callbacks for file: %s", path.GetBytes());
  return OpenResult::kNotVorbis;
}
