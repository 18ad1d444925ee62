// Memory for messages, for the strings of their singular fields and for the
// pointer arrays of their lists.
//
// Parsing a reply makes thousands of small objects (the messages, their
// sub-messages, the string objects of their fields) that live and die
// together: the reply is read, used and dropped. Instead of one allocation
// each, they are cut one after another from 64 KiB blocks: making an object
// costs a pointer bump, freeing one lowers its block's count, and a block
// whose objects are all freed, by whichever threads, goes back to a cache
// for the next parse, so a large parse neither goes through the allocator
// object by object nor faults in fresh pages each time.
//
// Objects larger than a block's share, and every object of a build under
// AddressSanitizer or ThreadSanitizer (so that those tools see each one), go
// to the plain allocator.
#ifndef KORVANE_WYREFORM_BLOCK_ALLOCATOR_H
#define KORVANE_WYREFORM_BLOCK_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "korvane/wyreform/stubs/common.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WYREFORM_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WYREFORM_PLAIN_ALLOCATION 1
#endif
#endif

namespace korvane {
namespace wyreform {
namespace internal {

// Every object is a multiple of this, so each starts aligned for any type.
const size_t kBlockAlignment = 16;
// Blocks are aligned to their size, so an object finds its block's header
// by masking its address.
const size_t kBlockSize = 64 * 1024;
// Larger objects go to the plain allocator.
const size_t kLargestBlockObject = 4096;

inline size_t RoundedBlockSize(size_t size) { return (size + kBlockAlignment - 1) & ~(kBlockAlignment - 1); }

// Out-of-line paths of the two below: a new block, a large object, frees
// into another block, a thread that is ending.
void* AllocateBlockMemorySlow(size_t size);
void FreeBlockMemorySlow(void* memory, size_t size);

#ifndef WYREFORM_PLAIN_ALLOCATION
// Where one thread cuts objects and counts its frees: the rest of the block
// it cuts from, the objects cut from it, and the block whose frees it counts
// (they are taken off that block's count together, when the thread frees
// into another block or ends). Plain data, so that the inline paths reach it
// without a guard; block_allocator.cc keeps it.
struct CutPoint {
  char* next;
  char* end;
  int64_t cut;
  const void* freeing;
  int64_t freed;
};
extern __thread CutPoint tCutPoint;

// How far ahead of the next object the cutter asks for its memory, to be
// written: a parse makes its objects one after another, and each would
// otherwise wait for its cache lines as it is built.
const size_t kCutWriteAhead = 512;
#endif

// Memory for one object of `size` bytes, aligned for any type; freed with
// FreeBlockMemory and the same size, on any thread.
WYREFORM_ALWAYS_INLINE void* AllocateBlockMemory(size_t size) {
#ifndef WYREFORM_PLAIN_ALLOCATION
  size = RoundedBlockSize(size);
  CutPoint& point = tCutPoint;
  if (size <= kLargestBlockObject && size <= static_cast<size_t>(point.end - point.next)) {
    char* memory = point.next;
    point.next = memory + size;
    ++point.cut;
    __builtin_prefetch(memory + kCutWriteAhead, 1);
    return memory;
  }
#endif
  return AllocateBlockMemorySlow(size);
}

WYREFORM_ALWAYS_INLINE void FreeBlockMemory(void* memory, size_t size) {
#ifndef WYREFORM_PLAIN_ALLOCATION
  CutPoint& point = tCutPoint;
  if (RoundedBlockSize(size) <= kLargestBlockObject &&
      (reinterpret_cast<uintptr_t>(memory) & ~(kBlockSize - 1)) == reinterpret_cast<uintptr_t>(point.freeing) &&
      memory != NULL) {
    ++point.freed;
    return;
  }
#endif
  FreeBlockMemorySlow(memory, size);
}

// The pointer array of a list of messages or strings, for at least
// `*count` pointers; `*count` becomes the number it holds. A small one is cut
// from the blocks like the list's elements. Each thread keeps the largest
// array it freed (up to kLargestSpareArray pointers) for the next large
// list: the general allocator merges every small chunk freed before a large
// request or free (the characters of the strings of the last parse) each
// time a large list grows or goes, and a fresh array faults in fresh pages.
void** AllocatePointerArray(int* count);
void FreePointerArray(void** array, int count);
const int kLargestSpareArray = 1 << 17;

// The string object of a singular string field of a generated message; its
// characters stay with the string's own allocator. Deleted only with
// DeleteFieldString; a null pointer is ignored.
string* NewFieldString();
string* NewFieldString(const string& value);
string* NewFieldString(const char* data, size_t size);
inline void DeleteFieldString(string* value) {
  if (value == NULL) return;
  value->~string();
  FreeBlockMemory(value, sizeof(string));
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif
