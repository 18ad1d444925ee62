// Structural UTF-8 check: a table-driven state machine with a fast path over
// ASCII. Every loop is bounded by the end of its input, also the ones that
// look at eight bytes at a time.
#include <stdint.h>
#include <string.h>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace internal {

namespace {

// Exit codes; entries below them are next states.
const int kExitIllegalStructure = 240;
const int kExitOK = 241;
const int kExitReject = 242;
const int kExitDoAgain = 253;

// States: 0 start (the only accepting state), 1 one continuation byte left,
// 2 after E0, 3 two continuation bytes left, 4 after ED, 5 after F0,
// 6 after F1..F3, 7 after F4, 8 inside an encoded surrogate (ED A0..BF).
const int kStates = 9;

struct Utf8StateTable {
  uint8_t state[kStates][256];
  uint8_t fast[256];

  constexpr Utf8StateTable() : state(), fast() {
    for (int s = 0; s < kStates; s++) {
      for (int b = 0; b < 256; b++) state[s][b] = kExitIllegalStructure;
    }
    for (int b = 0; b < 256; b++) fast[b] = b >= 0x80 ? 1 : 0;
    for (int b = 0x00; b <= 0x7F; b++) state[0][b] = 0;
    for (int b = 0xC2; b <= 0xDF; b++) state[0][b] = 1;
    state[0][0xE0] = 2;
    for (int b = 0xE1; b <= 0xEC; b++) state[0][b] = 3;
    state[0][0xED] = 4;
    state[0][0xEE] = 3;
    state[0][0xEF] = 3;
    state[0][0xF0] = 5;
    for (int b = 0xF1; b <= 0xF3; b++) state[0][b] = 6;
    state[0][0xF4] = 7;
    for (int b = 0x80; b <= 0xBF; b++) {
      state[1][b] = 0;
      state[3][b] = 1;
      state[6][b] = 3;
      state[8][b] = kExitReject;
    }
    for (int b = 0xA0; b <= 0xBF; b++) state[2][b] = 1;
    for (int b = 0x80; b <= 0x9F; b++) state[4][b] = 1;
    for (int b = 0xA0; b <= 0xBF; b++) state[4][b] = 8;
    for (int b = 0x90; b <= 0xBF; b++) state[5][b] = 3;
    for (int b = 0x80; b <= 0x8F; b++) state[7][b] = 3;
  }
};

constexpr Utf8StateTable kUtf8Table;

// Set during static initialisation; strings parsed before that (while
// generated files register) are taken as valid.
bool module_initialized_ = false;

struct InitDetector {
  InitDetector() { module_initialized_ = true; }
};
InitDetector init_detector;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline bool Aligned8(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

}  // namespace

int Utf8StateScan(const Utf8StateTable* table, const char* str, int len, int* bytes_consumed) {
  *bytes_consumed = 0;
  if (len <= 0) return kExitOK;
  const uint8_t* isrc = reinterpret_cast<const uint8_t*>(str);
  const uint8_t* src = isrc;
  const uint8_t* const srclimit = isrc + len;

  // Skip ASCII: byte by byte up to an aligned address, then eight at a
  // time while all eight lie in 0x20..0x7F and eight remain.
  while (src < srclimit && !Aligned8(src) && table->fast[*src] == 0) src++;
  if (Aligned8(src)) {
    while (srclimit - src >= 8) {
      uint32_t s0123 = Load32(src);
      uint32_t s4567 = Load32(src + 4);
      uint32_t temp = (s0123 - 0x20202020u) | s0123 | (s4567 - 0x20202020u) | s4567;
      if ((temp & 0x80808080u) != 0) {
        // A control character or a high byte: the fast table decides.
        if (table->fast[src[0]] | table->fast[src[1]] | table->fast[src[2]] |
            table->fast[src[3]]) {
          break;
        }
        src += 4;
        if (table->fast[src[0]] | table->fast[src[1]] | table->fast[src[2]] |
            table->fast[src[3]]) {
          break;
        }
        src += 4;
        continue;
      }
      src += 8;
    }
  }

  // Walk the state table; `char_start` is where the last complete
  // character ended.
  const uint8_t* char_start = src;
  int state = 0;
  while (src < srclimit) {
    int next = table->state[state][*src];
    if (next >= kExitIllegalStructure) {
      *bytes_consumed = static_cast<int>(char_start - isrc);
      return next;
    }
    src++;
    state = next;
    if (state == 0) char_start = src;
  }
  if (state != 0) {
    *bytes_consumed = static_cast<int>(char_start - isrc);
    return kExitIllegalStructure;
  }
  *bytes_consumed = static_cast<int>(src - isrc);
  return kExitOK;
}

int Utf8ScanFastAscii(const Utf8StateTable* table, const char* str, int len,
                      int* bytes_consumed) {
  *bytes_consumed = 0;
  if (len <= 0) return kExitOK;
  const uint8_t* isrc = reinterpret_cast<const uint8_t*>(str);
  const uint8_t* src = isrc;
  const uint8_t* const srclimit = isrc + len;
  int exit_reason;
  do {
    while (src < srclimit && !Aligned8(src) && src[0] < 0x80) src++;
    if (Aligned8(src)) {
      while (srclimit - src >= 8 && ((Load32(src) | Load32(src + 4)) & 0x80808080u) == 0) {
        src += 8;
      }
    }
    while (src < srclimit && src[0] < 0x80) src++;
    int rest_consumed;
    exit_reason = Utf8StateScan(table, reinterpret_cast<const char*>(src),
                                static_cast<int>(srclimit - src), &rest_consumed);
    src += rest_consumed;
  } while (exit_reason == kExitDoAgain);
  *bytes_consumed = static_cast<int>(src - isrc);
  return exit_reason;
}

bool IsStructurallyValidUTF8(const char* buf, int len) {
  if (!module_initialized_) return true;
  int bytes_consumed = 0;
  Utf8ScanFastAscii(&kUtf8Table, buf, len, &bytes_consumed);
  return bytes_consumed == len;
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
