#include "app/media/MediaFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Shared/QelPort/QelPortCpp.h"

namespace {

// A window smaller than this is not worth sizing to the file.
constexpr size_t kSmallestWindow = 4096;

}  // namespace

MediaFileReader::~MediaFileReader() {
  if (_fd >= 0) CloseTrackedFileDescriptor(_fd, true);
}

bool MediaFileReader::Open(const QelFilePath& path) {
  if (_fd >= 0) return false;
  _Port_uint64 size = 0;
  _fd = OpenTrackedFileForReading(path, &size);
  if (_fd < 0) return false;
  _path = path;
  _size = size;
  // One byte more than the file has lets the first read of a small file see
  // its end.
  _windowCapacity = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, std::max<uint64_t>(size + 1, kSmallestWindow)));
  return true;
}

bool MediaFileReader::Read(uint64_t offset, void* buffer, size_t count, size_t& got) {
  got = 0;
  if (_fd < 0) {
    errno = EBADF;
    return false;
  }
  if (offset > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX) - offset) {
    errno = EINVAL;
    return false;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (offset >= _windowOffset && offset - _windowOffset <= _windowSize) {
    const size_t skip = static_cast<size_t>(offset - _windowOffset);
    const size_t held = _windowSize - skip;
    if (held >= count || _windowAtEnd) {
      got = std::min(held, count);
      if (got != 0) memcpy(out, _window.get() + skip, got);
      return true;
    }
  }
  if (count >= _windowCapacity) return ReadFile(offset, out, count, got);
  if (!_window) _window.reset(new uint8_t[_windowCapacity]);
  _windowOffset = offset;
  _windowSize = 0;
  _windowAtEnd = false;
  size_t loaded = 0;
  if (!ReadFile(offset, _window.get(), _windowCapacity, loaded)) return false;
  _windowSize = loaded;
  _windowAtEnd = loaded < _windowCapacity;
  got = std::min(loaded, count);
  if (got != 0) memcpy(out, _window.get(), got);
  return true;
}

bool MediaFileReader::ReadFile(uint64_t offset, uint8_t* buffer, size_t count, size_t& got) const {
  got = 0;
  while (got < count) {
    const ssize_t n = pread(_fd, buffer + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const bool shortRead = static_cast<size_t>(n) < count - got;
    got += static_cast<size_t>(n);
    // Where the file ended at the open, a short read is its end: no read
    // more to find nothing.
    if (shortRead && offset + got >= _size) break;
  }
  return true;
}
