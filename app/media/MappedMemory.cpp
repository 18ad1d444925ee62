#include "app/media/MappedMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

// Huge pages are this large and start on a multiple of it.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

MappedMemory::~MappedMemory() { Release(); }

bool MappedMemory::Map(size_t bytes) {
  Release();
  if (bytes == 0) return true;
  if (bytes < kHugePage) {
    // Less than a huge page: the heap's, whose pages a process keeps from
    // one picture to the next, where a mapping's would be faulted in anew
    // each time.
    _data = static_cast<uint8_t*>(calloc(bytes, 1));
    _size = _data ? bytes : 0;
    return _data != nullptr;
  }
  // Whole huge pages, and room to start on one: the last partial page
  // would otherwise come 4 KiB a fault.
  const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  const size_t mapped = whole + kHugePage;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  _mapping = mapping;
  _mapped = mapped;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  // Advice only: where the system has no huge pages to give, pages come as
  // they always do.
  madvise(reinterpret_cast<void*>(start), whole, MADV_HUGEPAGE);
  _data = reinterpret_cast<uint8_t*>(start);
  _size = bytes;
  return true;
}

void MappedMemory::Release() {
  if (_mapping) {
    munmap(_mapping, _mapped);
  } else {
    free(_data);
  }
  _mapping = nullptr;
  _mapped = 0;
  _data = nullptr;
  _size = 0;
}
