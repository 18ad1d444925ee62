/*
 * Computes 32-bit hashes either over arrays of 32-bit words or over bytes. Every entry point seeds
 * a, b and c from the length and the caller's seed or seeds, then feeds the key in blocks of three
 * words through Mix and runs Final on the last, possibly partial, block. `c` is the main result,
 * and the forms ending in 2 also hand back `b`. The word forms count length in words and the byte
 * forms in bytes. The byte forms build each word with LittleWord or BigWord, which fixes the byte
 * order whatever the machine's own.
 */
#include "Shared/QelOpt/Lookup3.h"

namespace {

// `k` must lie in 1..31, because a shift by 32 is undefined for uint32_t. Every call passes a
// constant in that range.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

// Shared body of the word forms: a, b, c hold their seeded start values.
void HashWords(const uint32_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
  // Strictly more than three words keeps the last block, even a full one, for Final rather than
  // Mix. For example, length 6 runs Mix once on words 0..2 and then Final on words 3..5.
  while (length > 3) {
    a += k[0];
    b += k[1];
    c += k[2];
    Mix(a, b, c);
    length -= 3;
    k += 3;
  }
  // Only an empty key gets here with zero words; it returns the seeded values unmixed.
  if (length == 0) return;
  if (length == 3) c += k[2];
  if (length >= 2) b += k[1];
  a += k[0];
  Final(a, b, c);
}

// Up to four bytes as one word, the first byte least significant.
uint32_t LittleWord(const uint8_t* p, size_t n) {
  uint32_t w = 0;
  for (size_t i = 0; i < n && i < 4; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
  return w;
}

// Up to four bytes as one word, the first byte most significant.
uint32_t BigWord(const uint8_t* p, size_t n) {
  uint32_t w = 0;
  for (size_t i = 0; i < n && i < 4; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * (3 - i));
  return w;
}

// Shared body of the byte forms; an empty key skips the final mixing.
template <uint32_t (*Word)(const uint8_t*, size_t)>
void HashBytes(const uint8_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
  // With exactly 12 bytes left the loop stops, so the last full block goes to Final. For example,
  // 13 bytes run Mix once and then Final on the single remaining byte.
  while (length > 12) {
    a += Word(k, 4);
    b += Word(k + 4, 4);
    c += Word(k + 8, 4);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return;
  // Partial words take only the bytes that remain. With 7 bytes left, a takes bytes 0..3, b takes
  // bytes 4..6 with its fourth byte zero, and c takes nothing.
  a += Word(k, length);
  if (length > 4) b += Word(k + 4, length - 4);
  if (length > 8) c += Word(k + 8, length - 8);
  Final(a, b, c);
}

}  // namespace

uint32_t hashword(const uint32_t* k, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  // The word form folds in the length as a byte count (`length << 2`), while the byte forms add
  // the length directly.
  a = b = c = 0xdeadbeef + (static_cast<uint32_t>(length) << 2) + initval;
  HashWords(k, length, a, b, c);
  return c;
}

void hashword2(const uint32_t* k, size_t length, uint32_t* pc, uint32_t* pb) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length << 2) + *pc;
  // The second seed changes only c, so *pb = 0 gives the same c as hashword with initval *pc.
  c += *pb;
  HashWords(k, length, a, b, c);
  *pc = c;
  *pb = b;
}

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
  HashBytes<LittleWord>(static_cast<const uint8_t*>(key), length, a, b, c);
  return c;
}

void hashlittle2(const void* key, size_t length, uint32_t* pc, uint32_t* pb) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + *pc;
  c += *pb;
  HashBytes<LittleWord>(static_cast<const uint8_t*>(key), length, a, b, c);
  *pc = c;
  *pb = b;
}

uint32_t hashbig(const void* key, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
  HashBytes<BigWord>(static_cast<const uint8_t*>(key), length, a, b, c);
  return c;
}
