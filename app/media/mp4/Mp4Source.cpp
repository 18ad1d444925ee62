/*
 * Gives bounds-checked random-access reads over an MP4 held in one of three ways: a file this
 * source opens itself, a reader the caller keeps open, or a private copy of bytes in memory. Each
 * factory sets `_size` once. ReadAt checks the range against it, then copies from memory or reads
 * through `_reader`.
 */
#include "app/media/mp4/Mp4Source.h"

#include "app/media/MediaFileReader.h"
#include "app/media/ParseStop.h"

#include <cstring>

std::unique_ptr<Mp4Source> Mp4Source::OpenFile(const std::string& path) {
  auto owned = std::make_unique<MediaFileReader>();
  if (!owned->Open(QelFilePath(path.c_str()))) return nullptr;
  // The reader's address is taken before ownership moves into `_owned`. Moving a unique_ptr keeps
  // the object where it is, so `_reader` stays valid.
  std::unique_ptr<Mp4Source> source = FromReader(*owned);
  source->_owned = std::move(owned);
  return source;
}

std::unique_ptr<Mp4Source> Mp4Source::FromReader(MediaFileReader& file) {
  std::unique_ptr<Mp4Source> source(new Mp4Source());
  source->_reader = &file;
  source->_size = file.Size();
  return source;
}

std::unique_ptr<Mp4Source> Mp4Source::FromMemory(const void* data, size_t size) {
  std::unique_ptr<Mp4Source> source(new Mp4Source());
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  source->_memory.assign(bytes, bytes + size);
  source->_size = size;
  return source;
}

Mp4Source::~Mp4Source() = default;

bool Mp4Source::ReadAt(uint64_t offset, void* buffer, size_t length) {
  // Subtracting instead of adding keeps `offset + length` from wrapping. With size 100 and offset
  // 10, a length of 91 is refused (91 > 90) and a length of 90 is accepted.
  if (offset > _size || length > _size - offset) return false;
  if (length == 0) return true;
  if (!_reader) {
    memcpy(buffer, _memory.data() + offset, length);
    return true;
  }
  // Only file reads check for a stop request; memory copies always finish.
  if (ParseStop::Requested()) return false;
  size_t got = 0;
  return _reader->Read(offset, buffer, length, got) && got == length;
}
