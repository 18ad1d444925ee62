/*
 * Tests the page pool and the PoolVector built on it: every piece is 16-byte aligned, no two
 * pieces overlap, a block header and rounding decide how pages fill, and a vector grows from
 * capacity 1 and erases by shifting.
 */
#include "crashdump/page_pool.h"
#include "crashdump/pool_vector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>

using korvane_shardcatch::PagePool;
using korvane_shardcatch::PoolVector;

namespace {

uintptr_t PageOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer) / getpagesize(); }

TEST(PagePoolTest, PiecesAre16AlignedDisjointAndWritable) {
  PagePool pool;
  std::set<std::pair<uintptr_t, unsigned>> pieces;
  for (unsigned size : {1u, 15u, 16u, 17u, 100u, 4000u, 4080u, 4096u, 9000u, 3u, 70000u}) {
    char* piece = static_cast<char*>(pool.Take(size));
    ASSERT_NE(nullptr, piece) << size;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(piece) % 16) << size;
    memset(piece, 0xAB, size);
    // The recorded length is the size rounded up to 16, for example 17 becomes 32; because the set
    // is ordered by address, the next loop checks that each piece starts at or after the end of
    // the one before it.
    pieces.insert({reinterpret_cast<uintptr_t>(piece), (size + 15) / 16 * 16});
  }
  uintptr_t previous_end = 0;
  for (const auto& piece : pieces) {
    EXPECT_GE(piece.first, previous_end);
    previous_end = piece.first + piece.second;
  }
}

TEST(PagePoolTest, ARequestTakingTheRestOfThePageLeavesNoRoomThere) {
  PagePool pool;
  unsigned page = static_cast<unsigned>(getpagesize());
  // A fresh block spends 16 bytes on its header.
  char* first = static_cast<char*>(pool.Take(100));
  // Take(100) is rounded to 112, so after the 16-byte header this request uses exactly the rest of
  // the first page, and the following Take(16) must come from another page.
  char* rest = static_cast<char*>(pool.Take(page - 16 - 112));
  EXPECT_EQ(first + 112, rest);
  EXPECT_EQ(PageOf(first), PageOf(rest + page - 16 - 112 - 1));
  char* next = static_cast<char*>(pool.Take(16));
  EXPECT_NE(PageOf(first), PageOf(next));
}

TEST(PagePoolTest, PoolVectorGrowsKeepsItsElementsAndErases) {
  PagePool pool;
  PoolVector<int> numbers(&pool, 1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(numbers.Append(i));
  ASSERT_EQ(1000u, numbers.size());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(i, numbers[i]);
  numbers.Erase(0);
  // Erasing shifts later elements down: after Erase(0), index 500 holds 501, so removing it leaves
  // 502 at index 500; the last Erase drops 999 and leaves 998 at index 996.
  numbers.Erase(500);
  numbers.Erase(numbers.size() - 1);
  ASSERT_EQ(997u, numbers.size());
  EXPECT_EQ(1, numbers[0]);
  EXPECT_EQ(500, numbers[499]);
  EXPECT_EQ(502, numbers[500]);
  EXPECT_EQ(998, numbers[996]);
}

}  // namespace
