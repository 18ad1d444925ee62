#include "app/media/OggVorbisStream.h"

#include <cerrno>

#include "Shared/QelBase/QelTrace.h"

namespace {

size_t ReadBytes(void* buffer, size_t size, size_t count, void* file) {
  return fread(buffer, size, count, static_cast<FILE*>(file));
}

int SeekTo(void* file, ogg_int64_t offset, int whence) {
  if (!file) return -1;
  return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence);
}

long Tell(void* file) { return ftell(static_cast<FILE*>(file)); }

}  // namespace

OggVorbisStream::~OggVorbisStream() {
  if (_streamOpen) ov_clear(&_stream);
}

OggVorbisStream::OpenResult OggVorbisStream::Open(const QelFilePath& path) {
  _file = OpenTrackedForReading(path);
  if (!_file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %s with error %d", path.GetBytes(), errno);
    return OpenResult::kFileNotOpened;
  }
  // No close function: the file stays ours.
  const ov_callbacks callbacks = {ReadBytes, SeekTo, nullptr, Tell};
  if (ov_open_callbacks(_file.get(), &_stream, nullptr, 0, callbacks) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file callbacks for file: %s", path.GetBytes());
    return OpenResult::kNotVorbis;
  }
  _streamOpen = true;
  return OpenResult::kOpened;
}
