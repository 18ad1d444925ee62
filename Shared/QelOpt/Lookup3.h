#ifndef BRELLOW_SHARED_QELOPT_LOOKUP3_H
#define BRELLOW_SHARED_QELOPT_LOOKUP3_H

#include <cstddef>
#include <cstdint>

// The lookup3 hash functions (2006) with their published signatures and
// results. The byte forms read the key one byte at a time, so they never read
// past its end and give the same value for every alignment.

// Hash of `length` 32-bit words.
uint32_t hashword(const uint32_t* k, size_t length, uint32_t initval);
// hashword with two seeds in and two 32-bit results out (*pc the better one).
void hashword2(const uint32_t* k, size_t length, uint32_t* pc, uint32_t* pb);
// Hash of `length` bytes, as the little-endian word form reads them.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
void hashlittle2(const void* key, size_t length, uint32_t* pc, uint32_t* pb);
// Hash of `length` bytes, as the big-endian word form reads them.
uint32_t hashbig(const void* key, size_t length, uint32_t initval);

#endif
