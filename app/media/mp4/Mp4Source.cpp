#include "app/media/mp4/Mp4Source.h"

#include "Shared/QelPort/QelPortC.h"
#include "app/media/MediaFileReader.h"
#include "app/media/ParseStop.h"

#include <cstring>

std::unique_ptr<Mp4Source> Mp4Source::OpenFile(const std::string& path) {
  // Regular files only, opened without waiting on a FIFO.
  FILE* file = _Port_FOpen(path.c_str(), PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (!file) return nullptr;
  std::unique_ptr<Mp4Source> source(new Mp4Source());
  source->_file = file;
  if (fseeko(file, 0, SEEK_END) != 0) return nullptr;
  off_t end = ftello(file);
  if (end < 0) return nullptr;
  source->_size = static_cast<uint64_t>(end);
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

Mp4Source::~Mp4Source() {
  if (_file) fclose(_file);
}

bool Mp4Source::ReadAt(uint64_t offset, void* buffer, size_t length) {
  if (offset > _size || length > _size - offset) return false;
  if (length == 0) return true;
  if (!_file && !_reader) {
    memcpy(buffer, _memory.data() + offset, length);
    return true;
  }
  if (ParseStop::Requested()) return false;
  if (_reader) {
    size_t got = 0;
    return _reader->Read(offset, buffer, length, got) && got == length;
  }
  if (fseeko(_file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return fread(buffer, 1, length, _file) == length;
}
