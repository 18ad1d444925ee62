#ifndef BRELLOW_APP_MEDIA_MAPPEDMEMORY_H
#define BRELLOW_APP_MEDIA_MAPPEDMEMORY_H

#include <cstddef>
#include <cstdint>

// Zeroed memory for one use, given back whole, for the large buffers a
// picture's decoding fills once. Fresh pages come each 4 KiB a fault,
// which costs this kind of machine far more than filling the page does:
// a buffer of a huge page or more is mapped in whole huge pages, each 2 MiB
// a fault where the system gives them; a smaller one comes from the heap,
// whose pages the process keeps from one picture to the next.
class MappedMemory {
 public:
  MappedMemory() = default;
  ~MappedMemory();
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;

  // `bytes` bytes of zeros in place of what was held; false, holding
  // nothing, when the system has no room.
  bool Map(size_t bytes);
  // What is held, given back.
  void Release();

  uint8_t* Data() const { return _data; }
  size_t Size() const { return _size; }

 private:
  void* _mapping = nullptr;
  size_t _mapped = 0;
  uint8_t* _data = nullptr;
  size_t _size = 0;
};

#endif
