#ifndef BRELLOW_TESTS_ENGINE_MEMORYINPUTSTREAM_H
#define BRELLOW_TESTS_ENGINE_MEMORYINPUTSTREAM_H

#include "Core/HttpClients/HttpClientInputStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

// An upload body held in memory, delivered in pieces of at most `piece`
// bytes. `onRead` runs before each piece is handed over, with the bytes
// delivered so far; `failAfter` makes reads fail once that many bytes went.
class MemoryInputStream : public HttpClientInputStream {
 public:
  explicit MemoryInputStream(std::string data, size_t piece = 16384) : _data(std::move(data)), _piece(piece) {}

  int32_t read(void* buffer, size_t length) override {
    if (onRead) onRead(_position);
    if (_position >= failAfter) return -1;
    size_t count = std::min({length, _piece, _data.size() - _position});
    memcpy(buffer, _data.data() + _position, count);
    _position += count;
    return static_cast<int32_t>(count);
  }
  int32_t seek(size_t offset) override {
    if (offset > _data.size()) return -1;
    _position = offset;
    return 0;
  }
  int64_t get_length() override { return static_cast<int64_t>(_data.size()); }
  const QelFilePath& get_path() override { return _path; }
  size_t get_size() override { return _data.size(); }
  QelFilePath complete_as_file_path(size_t*) override { return QelFilePath(); }

  size_t delivered() const { return _position; }

  std::function<void(size_t delivered)> onRead;
  size_t failAfter = static_cast<size_t>(-1);

 private:
  std::string _data;
  size_t _piece;
  std::atomic<size_t> _position{0};
  QelFilePath _path;
};

#endif
