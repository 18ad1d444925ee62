#include "Shared/QelThread/QelRingQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

// Pushes at both ends and takes from the front in a random mix, so the ring
// wraps, grows while wrapped and drains many times over; the queue must
// always agree with a deque doing the same.
TEST(QelRingQueue, AgreesWithADequeThroughWrapsGrowthAndDrains) {
  QelRingQueue<int> ring;
  std::deque<int> model;
  std::mt19937 random(26);
  int next = 0;
  for (int step = 0; step < 800000; ++step) {
    // Long runs of one kind make the queue grow past the kept size and
    // drain again.
    bool filling = (step / 200000) % 2 == 0;
    int choice = static_cast<int>(random() % 10);
    if (model.empty() || (filling ? choice < 7 : choice < 3)) {
      if (choice % 3 == 0) {
        ring.PushFront(next);
        model.push_front(next);
      } else {
        ring.PushBack(next);
        model.push_back(next);
      }
      ++next;
    } else {
      ASSERT_EQ(ring.PopFront(), model.front()) << "at step " << step;
      model.pop_front();
    }
    ASSERT_EQ(ring.Size(), model.size());
    ASSERT_EQ(ring.Empty(), model.empty());
  }

  std::vector<int> rest{-1};
  ring.TakeAll(rest);
  std::vector<int> expected{-1};
  expected.insert(expected.end(), model.begin(), model.end());
  EXPECT_EQ(rest, expected);
  EXPECT_TRUE(ring.Empty());
  ring.PushBack(7);
  EXPECT_EQ(ring.PopFront(), 7);
}
