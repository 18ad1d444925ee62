#ifndef BRELLOW_APP_MEDIA_MP4_MP4SOURCE_H
#define BRELLOW_APP_MEDIA_MP4_MP4SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MediaFileReader;

// Random-access bytes of an MP4 file: a file on disk, read through an open
// of its own or of the caller's, or a copy in memory.
class Mp4Source {
 public:
  static std::unique_ptr<Mp4Source> OpenFile(const std::string& path);
  // Reads through `file`, which stays open as long as the source.
  static std::unique_ptr<Mp4Source> FromReader(MediaFileReader& file);
  static std::unique_ptr<Mp4Source> FromMemory(const void* data, size_t size);
  ~Mp4Source();
  Mp4Source(const Mp4Source&) = delete;
  Mp4Source& operator=(const Mp4Source&) = delete;

  uint64_t Size() const { return _size; }
  // Reads exactly `length` bytes at `offset`; false when any lies outside
  // the source or the read fails, and on a file when a ParseStop of the
  // thread asks to stop.
  bool ReadAt(uint64_t offset, void* buffer, size_t length);

 private:
  Mp4Source() = default;

  // The open a file is read through, and that open when it is our own.
  MediaFileReader* _reader = nullptr;
  std::unique_ptr<MediaFileReader> _owned;
  std::vector<uint8_t> _memory;
  uint64_t _size = 0;
};

#endif
