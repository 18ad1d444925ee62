#include "app/media/MappedMemory.h"

#include <sys/mman.h>

namespace {

// Huge pages are this large and start on a multiple of it.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

MappedMemory::~MappedMemory() { Release(); }

bool MappedMemory::Map(size_t bytes) {
  Release();
  if (bytes == 0) return true;
  // Room to start on a huge page.
  const size_t mapped = bytes + kHugePage;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  _mapping = mapping;
  _mapped = mapped;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  // Advice only: where the system has no huge pages to give, pages come as
  // they always do.
  if (bytes >= kHugePage) madvise(reinterpret_cast<void*>(start), bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  _data = reinterpret_cast<uint8_t*>(start);
  _size = bytes;
  return true;
}

void MappedMemory::Release() {
  if (_mapping) munmap(_mapping, _mapped);
  _mapping = nullptr;
  _mapped = 0;
  _data = nullptr;
  _size = 0;
}
