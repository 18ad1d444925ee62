// Memory for messages and for the strings of their singular fields.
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

#include <string>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace internal {

// Memory for one object of `size` bytes, aligned for any type; freed with
// FreeBlockMemory and the same size, on any thread.
void* AllocateBlockMemory(size_t size);
void FreeBlockMemory(void* memory, size_t size);

// The string object of a singular string field of a generated message; its
// characters stay with the string's own allocator. Deleted only with
// DeleteFieldString; a null pointer is ignored.
string* NewFieldString();
string* NewFieldString(const string& value);
string* NewFieldString(const char* data, size_t size);
void DeleteFieldString(string* value);

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif
