/*
 * Tests PThreadTimedSemaphore as a counting semaphore. Posts accumulate, each TimedTake consumes
 * one, and a take with nothing posted waits up to its timeout in milliseconds, measured on
 * QelMonotonicClock.
 */
#include "Shared/QelThread/PThreadTimedSemaphore.h"
#include "Shared/QelThread/QelMonotonicClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PThreadTimedSemaphoreTest, EachPostIsTakenOnce) {
  PThreadTimedSemaphore semaphore;
  semaphore.Post();
  semaphore.Post();
  EXPECT_TRUE(semaphore.TimedTake(0));
  EXPECT_TRUE(semaphore.TimedTake(0));
  // The two posts are used up, so a 0 ms take fails at once.
  EXPECT_FALSE(semaphore.TimedTake(0));
}

TEST(PThreadTimedSemaphoreTest, ATakeWithoutAPostGivesUpAtItsTimeOut) {
  PThreadTimedSemaphore semaphore;
  int64_t start = QelMonotonicClock::NowMs();
  EXPECT_FALSE(semaphore.TimedTake(50));
  EXPECT_GE(QelMonotonicClock::NowMs() - start, 50);
}

TEST(PThreadTimedSemaphoreTest, APostFromAnotherThreadWakesTheTaker) {
  PThreadTimedSemaphore semaphore;
  std::thread poster([&semaphore] { semaphore.Post(); });
  EXPECT_TRUE(semaphore.TimedTake(20000));
  poster.join();
  EXPECT_FALSE(semaphore.TimedTake(0));
}

}  // namespace
