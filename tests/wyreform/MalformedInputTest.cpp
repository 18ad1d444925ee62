// What a network peer may send: malformed input must give false, never a
// crash, and never an allocation sized by a length the input only claims.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "tests/wyreform/TestRecord.h"

namespace {

std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};

}  // namespace

// Every allocation of this program passes here, so the tests can see the
// largest one made while parsing.
__attribute__((noinline)) void* operator new(size_t size) {
  if (g_tracking.load() && size > g_largest.load()) g_largest.store(size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Kept out of line: inlined, the compiler would pair new expressions with
// free() and warn.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
void* operator new[](size_t size) { return operator new(size); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct AllocationWatch {
  AllocationWatch() {
    g_largest = 0;
    g_tracking = true;
  }
  ~AllocationWatch() { g_tracking = false; }
  size_t Largest() const { return g_largest; }
};

struct Malformed {
  const char* what;
  std::string bytes;
};

std::string NestedUnknownGroups(int depth) {
  // Start tags of field 2 (0x13) ... end tags (0x14).
  return std::string(depth, '\x13') + std::string(depth, '\x14');
}

const Malformed kMalformed[] = {
    {"11-byte varint", S("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")},
    {"11-byte tag", S("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")},
    {"truncated varint", S("\x08\xff")},
    {"truncated fixed32", S("\x7d\x01\x02")},
    {"truncated tag", S("\x80")},
    {"zero tag", S("\x00")},
    {"zero tag after a field", S("\x08\x01\x00\x08\x01")},
    {"wire type 6", S("\x7e\x01")},
    {"wire type 7", S("\x7f\x01")},
    {"unknown end group at top level", S("\x7c")},
    {"string length past the end", S("\x12\x10\x61")},
    {"unknown length past the end", S("\x7a\x10\x61")},
    {"packed length past the end", S("\x22\x05\x01\x02")},
    {"packed enum length past the end", S("\x32\x05\x01\x02")},
    {"child length past the end", S("\x1a\x05\x08\x01")},
    {"group closed by another field", S("\x13\x08\x01\x1c")},
    {"unclosed group", S("\x13\x08\x01")},
    {"1000 nested unknown groups", NestedUnknownGroups(1000)},
    {"1000 nested messages", std::string(1000, '\x1a') + std::string(1000, '\x00')},
    {"huge string length", S("\x12\xff\xff\xff\xff\x07\x61")},
    {"huge unknown length", S("\x7a\xff\xff\xff\xff\x07\x61")},
    {"length of 2^32-1", S("\x7a\xff\xff\xff\xff\x0f\x61")},
    {"huge packed length", S("\x22\xff\xff\xff\x7f\x01")},
};

TEST(MalformedInput, EveryFormFailsWithoutLargeAllocations) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.what);
    TestRecord record;
    korvane::wyreform::UnknownFieldSet set;
    AllocationWatch watch;
    EXPECT_FALSE(record.ParseFromString(m.bytes));
    EXPECT_FALSE(set.ParseFromString(m.bytes));
    // Through a stream in small buffers as well.
    korvane::wyreform::io::ArrayInputStream stream(m.bytes.data(), m.bytes.size(), 3);
    EXPECT_FALSE(record.ParseFromZeroCopyStream(&stream));
    EXPECT_LT(watch.Largest(), 4096u);
  }
}

TEST(MalformedInput, DeclaredLengthsAreNotAllocatedAhead) {
  // A 100 MB string promised, 8 KB delivered through a stream.
  std::string bytes = S("\x12\x80\xc2\xd7\x2f");
  bytes.append(8192, 'x');
  korvane::wyreform::io::ArrayInputStream stream(bytes.data(), bytes.size(), 1024);
  TestRecord record;
  AllocationWatch watch;
  EXPECT_FALSE(record.ParseFromZeroCopyStream(&stream));
  EXPECT_LT(watch.Largest(), 64u * 1024);
}

}  // namespace
