/*
 * Tests RepeatedField, which keeps its first four elements in inline space and then grows onto the
 * heap, and RepeatedPtrField, which owns heap-allocated elements and keeps cleared ones allocated
 * so later Add calls can hand them back. Each test drives Add, Clear, Swap, MergeFrom and removal,
 * then checks size, capacity, allocated count and element addresses.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvane/wyreform/repeated_field.h"
#include "tests/wyreform/TestRecord.h"

namespace {

using korvane::wyreform::RepeatedField;
using korvane::wyreform::RepeatedPtrField;

// Four ints fill the inline space. The fifth doubles capacity to 8 and moves the data off the
// inline array, so the saved pointer no longer matches.
TEST(RepeatedField, GrowsFromTheInlineSpaceByDoubling) {
  RepeatedField<int> field;
  for (int i = 0; i < 4; i++) field.Add(i);
  EXPECT_EQ(4, field.Capacity());
  const int* inline_data = field.data();
  field.Add(4);
  EXPECT_EQ(8, field.Capacity());
  EXPECT_NE(inline_data, field.data());
  for (int i = 0; i < 5; i++) EXPECT_EQ(i, field.Get(i));

  RepeatedField<int> ten;
  for (int i = 0; i < 10; i++) ten.Add(i);
  RepeatedField<int> merged;
  // Merging ten elements into an empty field reserves exactly 10, not a power of two. A smaller
  // Reserve and a Clear both leave that capacity in place.
  merged.MergeFrom(ten);
  EXPECT_EQ(10, merged.Capacity());
  merged.Reserve(3);
  EXPECT_EQ(10, merged.Capacity());
  merged.Clear();
  EXPECT_EQ(0, merged.size());
  EXPECT_EQ(10, merged.Capacity());
}

TEST(RepeatedField, SwapExchangesInlineAndHeapContents) {
  RepeatedField<int> a, b;
  a.Add(1);
  b.Add(2);
  b.Add(3);
  a.Swap(&b);
  ASSERT_EQ(2, a.size());
  EXPECT_EQ(3, a.Get(1));
  EXPECT_EQ(1, b.Get(0));
  // Each still points at its own inline space: adding to one leaves the
  // other alone.
  a.Add(4);
  EXPECT_EQ(1, b.size());

  RepeatedField<int> heap;
  for (int i = 0; i < 6; i++) heap.Add(i);
  const int* heap_array = heap.data();
  // Swapping with a heap-backed field hands over its heap array itself. The heap side receives a's
  // three values 2, 3 and 4.
  a.Swap(&heap);
  EXPECT_EQ(heap_array, a.data());
  EXPECT_EQ(3, heap.size());
  EXPECT_EQ(4, heap.Get(2));
}

TEST(RepeatedPtrField, ClearKeepsElementsForReuse) {
  RepeatedPtrField<std::string> strings;
  std::string* first[5];
  for (int i = 0; i < 5; i++) {
    first[i] = strings.Add();
    first[i]->assign(20, 'a' + i);
  }
  // Clear drops size to 0 but keeps all five strings. Add then hands them back in the same order,
  // emptied.
  strings.Clear();
  EXPECT_EQ(0, strings.size());
  EXPECT_EQ(5, strings.allocated_size());
  for (int i = 0; i < 3; i++) {
    std::string* reused = strings.Add();
    EXPECT_EQ(first[i], reused);
    EXPECT_TRUE(reused->empty());
  }
  EXPECT_EQ(5, strings.allocated_size());
  strings.RemoveLast();
  EXPECT_EQ(2, strings.size());
  EXPECT_EQ(5, strings.allocated_size());
  // Destruction deletes all five (the sanitizer build checks for leaks).
}

TEST(RepeatedPtrField, AddAllocatedMovesOrReplacesKeptElements) {
  RepeatedPtrField<std::string> strings;
  for (int i = 0; i < 3; i++) strings.Add()->assign(1, 'a' + i);
  strings.RemoveLast();
  strings.RemoveLast();  // size 1, three allocated
  // With size 1 and three allocated, the new string goes in at index 1. The kept element that was
  // there stays allocated, giving four.
  strings.AddAllocated(new std::string("new"));
  ASSERT_EQ(2, strings.size());
  EXPECT_EQ("new", strings.Get(1));
  EXPECT_EQ(3 + 1, strings.allocated_size());

  // Full of kept elements: the one at the size is replaced.
  RepeatedPtrField<std::string> full;
  for (int i = 0; i < 4; i++) full.Add();
  full.Clear();
  full.AddAllocated(new std::string("x"));
  EXPECT_EQ(1, full.size());
  EXPECT_EQ(4, full.allocated_size());

  // ReleaseLast gives the caller ownership of the string, hence the delete.
  std::string* released = strings.ReleaseLast();
  EXPECT_EQ("new", *released);
  delete released;
}

TEST(RepeatedPtrField, MessagesMergeSwapAndIterate) {
  RepeatedPtrField<TestRecord> a, b;
  a.Add()->set_id(1);
  for (int i = 0; i < 6; i++) b.Add()->set_id(10 + i);
  // MergeFrom appends copies of b's six records after a's own record, so index 6 holds b's last
  // one, id 15.
  a.MergeFrom(b);
  ASSERT_EQ(7, a.size());
  EXPECT_EQ(15, a.Get(6).id());
  a.Swap(&b);
  EXPECT_EQ(6, a.size());
  EXPECT_EQ(7, b.size());
  int sum = 0;
  for (const TestRecord& record : a) sum += record.id();
  EXPECT_EQ(10 + 11 + 12 + 13 + 14 + 15, sum);

  RepeatedPtrField<TestRecord> small1, small2;
  small1.Add()->set_id(1);
  small2.Add()->set_id(2);
  small2.Add()->set_id(3);
  small1.Swap(&small2);
  EXPECT_EQ(3, small1.Get(1).id());
  EXPECT_EQ(1, small2.Get(0).id());
  small2.Add()->set_id(9);
  EXPECT_EQ(2, small1.size());
}

TEST(RepeatedFieldDeathTest, RuntimeAccessChecksTheIndex) {
  RepeatedField<int> field;
  field.Add(1);
  // The expected text is a regular expression, so the parentheses of the CHECK message are
  // escaped.
  EXPECT_DEATH(field.Get(1), "CHECK failed: \\(index\\) < \\(size\\(\\)\\): ");
  RepeatedField<int> empty;
  EXPECT_DEATH(empty.RemoveLast(), "CHECK failed: \\(current_size_\\) > \\(0\\): ");
}

}  // namespace
