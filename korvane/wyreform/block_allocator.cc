#include "korvane/wyreform/block_allocator.h"

#include <stdint.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace korvane {
namespace wyreform {
namespace internal {

#ifndef WYREFORM_PLAIN_ALLOCATION

__thread CutPoint tCutPoint;

#endif

namespace {

#ifndef WYREFORM_PLAIN_ALLOCATION

// The header has a cache line to itself: the count is written by every
// thread that frees, the objects by the thread that made them.
const size_t kHeaderSize = 64;
// Blocks kept for reuse once empty: enough for the largest replies, about
// ten thousand tracks.
const size_t kCachedBlocks = 256;
// Added to a block's count while a thread cuts objects from it, so that it
// cannot be released meanwhile; the thread takes the credit back, less the
// objects it cut, when it moves on. Cutting thus touches no shared memory.
const int64_t kCuttingCredit = int64_t{1} << 40;

struct BlockHeader {
  // Objects cut and not yet freed, plus the credit while a thread cuts.
  std::atomic<int64_t> live;
};

BlockHeader* HeaderOf(void* memory) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(memory) & ~(kBlockSize - 1));
}

// Empty blocks, kept for reuse. Never destroyed: objects may still be freed
// while the process exits.
struct BlockCache {
  std::mutex mutex;
  std::vector<void*> blocks;
};

BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;
  return *cache;
}

// A fresh block from the system, aligned to its size.
void* MapBlock() {
  void* area = mmap(NULL, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    WYREFORM_LOG(FATAL) << "Out of memory for message blocks";
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(area);
  uintptr_t aligned = (start + kBlockSize - 1) & ~(kBlockSize - 1);
  if (aligned > start) munmap(area, aligned - start);
  uintptr_t end = start + 2 * kBlockSize;
  if (end > aligned + kBlockSize) munmap(reinterpret_cast<void*>(aligned + kBlockSize), end - aligned - kBlockSize);
  return reinterpret_cast<void*>(aligned);
}

BlockHeader* TakeBlock(int64_t count) {
  void* block = NULL;
  {
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.blocks.empty()) {
      block = cache.blocks.back();
      cache.blocks.pop_back();
    }
  }
  if (block == NULL) block = MapBlock();
  BlockHeader* header = new (block) BlockHeader;
  header->live.store(count, std::memory_order_relaxed);
  return header;
}

void ReleaseBlock(BlockHeader* header) {
  header->~BlockHeader();
  {
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.blocks.size() < kCachedBlocks) {
      cache.blocks.push_back(header);
      return;
    }
  }
  munmap(header, kBlockSize);
}

// Takes `count` objects off a block's count; the one that empties it
// releases it.
void Drop(BlockHeader* header, int64_t count) {
  if (header->live.fetch_sub(count, std::memory_order_acq_rel) == count) ReleaseBlock(header);
}

// Owns the thread's cut point: its destructor, run as the thread ends,
// gives back the credit of the block being cut and the counted frees.
struct Cutter {
  ~Cutter();

  // The largest large pointer array the thread freed, kept for its next
  // large list.
  void** spare = NULL;
  int spare_count = 0;

  void* Cut(size_t size) {
    CutPoint& point = tCutPoint;
    if (static_cast<size_t>(point.end - point.next) < size) StartBlock();
    void* memory = point.next;
    point.next += size;
    ++point.cut;
    return memory;
  }

  void StartBlock() {
    FinishBlock();
    BlockHeader* header = TakeBlock(kCuttingCredit);
    tCutPoint.next = reinterpret_cast<char*>(header) + kHeaderSize;
    tCutPoint.end = reinterpret_cast<char*>(header) + kBlockSize;
  }

  void FinishBlock() {
    CutPoint& point = tCutPoint;
    if (point.end == NULL) return;
    Drop(HeaderOf(point.end - 1), kCuttingCredit - point.cut);
    point.next = point.end = NULL;
    point.cut = 0;
  }

  void Free(BlockHeader* header) {
    CutPoint& point = tCutPoint;
    if (header != point.freeing) {
      FlushFrees();
      point.freeing = header;
    }
    ++point.freed;
  }

  void FlushFrees() {
    CutPoint& point = tCutPoint;
    if (point.freeing != NULL) Drop(HeaderOf(const_cast<void*>(point.freeing)), point.freed);
    point.freeing = NULL;
    point.freed = 0;
  }
};

thread_local Cutter tCutter;
// Set once the thread's cutter is destroyed; objects made or freed by the
// thread's later exit code then bypass it.
thread_local bool tCutterGone = false;

Cutter::~Cutter() {
  FinishBlock();
  FlushFrees();
  delete[] spare;
  spare = NULL;
  tCutterGone = true;
}

// An object made after the thread's cutter is gone: alone in its block.
void* CutAlone() { return reinterpret_cast<char*>(TakeBlock(1)) + kHeaderSize; }

#endif  // WYREFORM_PLAIN_ALLOCATION

}  // namespace

#ifdef WYREFORM_PLAIN_ALLOCATION

void* AllocateBlockMemorySlow(size_t size) { return ::operator new(RoundedBlockSize(size)); }

void FreeBlockMemorySlow(void* memory, size_t) { ::operator delete(memory); }

#else

void* AllocateBlockMemorySlow(size_t size) {
  size = RoundedBlockSize(size);
  if (size > kLargestBlockObject) return ::operator new(size);
  if (tCutterGone) return CutAlone();
  return tCutter.Cut(size);
}

void FreeBlockMemorySlow(void* memory, size_t size) {
  if (memory == NULL) return;
  if (RoundedBlockSize(size) > kLargestBlockObject) {
    ::operator delete(memory);
    return;
  }
  if (tCutterGone) {
    Drop(HeaderOf(memory), 1);
    return;
  }
  tCutter.Free(HeaderOf(memory));
}

#endif

#ifdef WYREFORM_PLAIN_ALLOCATION

void** AllocatePointerArray(int* count) { return new void*[*count]; }

void FreePointerArray(void** array, int) { delete[] array; }

#else

void** AllocatePointerArray(int* count) {
  const size_t bytes = static_cast<size_t>(*count) * sizeof(void*);
  if (bytes <= kLargestBlockObject) return static_cast<void**>(AllocateBlockMemory(bytes));
  if (!tCutterGone) {
    Cutter& cutter = tCutter;
    if (cutter.spare != NULL && cutter.spare_count >= *count) {
      void** array = cutter.spare;
      *count = cutter.spare_count;
      cutter.spare = NULL;
      cutter.spare_count = 0;
      return array;
    }
  }
  return new void*[*count];
}

void FreePointerArray(void** array, int count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(void*);
  if (bytes <= kLargestBlockObject) {
    FreeBlockMemory(array, bytes);
    return;
  }
  if (!tCutterGone && count <= kLargestSpareArray) {
    Cutter& cutter = tCutter;
    if (count > cutter.spare_count) {
      delete[] cutter.spare;
      cutter.spare = array;
      cutter.spare_count = count;
      return;
    }
  }
  delete[] array;
}

#endif

string* NewFieldString() { return new (AllocateBlockMemory(sizeof(string))) string(); }

string* NewFieldString(const string& value) {
  return new (AllocateBlockMemory(sizeof(string))) string(value);
}

string* NewFieldString(const char* data, size_t size) {
  return new (AllocateBlockMemory(sizeof(string))) string(data, size);
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
