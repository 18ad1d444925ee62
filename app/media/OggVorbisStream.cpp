#include "app/media/OggVorbisStream.h"

#include <ogg/ogg.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ParseStop.h"

namespace {

// Whether a whole page (its checksum right) begins in the last `window`
// bytes of the file.
bool EndsInPage(FILE* file, uint64_t size, size_t window) {
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, window));
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(tail));
  bool found = buffer != nullptr && fseeko(file, static_cast<off_t>(size - tail), SEEK_SET) == 0 &&
               fread(buffer, 1, tail, file) == tail && ogg_sync_wrote(&sync, static_cast<long>(tail)) == 0;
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
  const size_t got = fread(buffer, size, count, from.file);
  if (from.left != UINT64_MAX) from.left -= got * size;
  return got;
}

int OggVorbisStream::Seek(void* source, ogg_int64_t offset, int whence) {
  if (!source) return -1;
  return fseeko(static_cast<Source*>(source)->file, static_cast<off_t>(offset), whence);
}

long OggVorbisStream::Tell(void* source) { return ftell(static_cast<Source*>(source)->file); }

OggVorbisStream::~OggVorbisStream() {
  if (_streamOpen) ov_clear(&_stream);
}

OggVorbisStream::OpenResult OggVorbisStream::Open(const QelFilePath& path) {
  _file = OpenTrackedForReading(path);
  struct stat info;
  if (!_file || fstat(fileno(_file.get()), &info) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", path.GetBytes(), errno);
    return OpenResult::kFileNotOpened;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (!EndsInPage(_file.get(), size, kTailBytes)) {
    QEL_TRACE(QEL_TRACE_WARNING, "OggVorbis file %s refused: no Ogg page near its end", path.GetBytes());
    return OpenResult::kNotVorbis;
  }
  rewind(_file.get());
  _source.file = _file.get();
  _source.left = kOpenBytes + size / 8;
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
