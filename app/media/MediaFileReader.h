#ifndef BRELLOW_APP_MEDIA_MEDIAFILEREADER_H
#define BRELLOW_APP_MEDIA_MEDIAFILEREADER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Shared/QelEncoding/QelFilePath.h"

// One open of a local file for the whole of its parse: the probe of its
// type, its tags, its audio frames and its content hash all read through it,
// so that a small file costs one open, one check and one read instead of
// one of each per step. The open is the port layer's tracked open for
// reading (never waiting on a FIFO or a device, regular files only) and
// gives the size the file had then.
//
// Reads are positioned and go through a window of up to kWindowBytes of the
// file kept in memory: the small reads of a parse near one another cost one
// read of the file, and a read at least as long as the window goes straight
// into the caller's buffer. One thread at a time.
class MediaFileReader {
 public:
  MediaFileReader() = default;
  ~MediaFileReader();
  MediaFileReader(const MediaFileReader&) = delete;
  MediaFileReader& operator=(const MediaFileReader&) = delete;

  // False when the file cannot be opened or is no regular file. Once only.
  bool Open(const QelFilePath& path);
  bool IsOpen() const { return _fd >= 0; }
  const QelFilePath& Path() const { return _path; }
  // The size at the open.
  uint64_t Size() const { return _size; }

  // Up to `count` bytes from `offset` into `buffer`, fewer only where the
  // file ends; false, with errno set, when the file cannot be read there.
  bool Read(uint64_t offset, void* buffer, size_t count, size_t& got);

  static constexpr size_t kWindowBytes = 65536;

 private:
  // Reads the file itself, past interruptions and short reads before the
  // size at the open.
  bool ReadFile(uint64_t offset, uint8_t* buffer, size_t count, size_t& got) const;

  int _fd = -1;
  QelFilePath _path;
  uint64_t _size = 0;
  // The window: `_windowSize` bytes of the file from `_windowOffset`; at
  // the end of the file when it holds fewer than were asked for.
  std::unique_ptr<uint8_t[]> _window;
  size_t _windowCapacity = 0;
  uint64_t _windowOffset = 0;
  size_t _windowSize = 0;
  bool _windowAtEnd = false;
};

#endif
