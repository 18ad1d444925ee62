#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/PThreadTimedSemaphore.h"
#include "Shared/QelThread/Processor.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelTimer.h"
#include "tests/support/ThreadTestHelpers.h"

// Every test here drives the clock for the rest of the program: a program of
// its own keeps the other thread tests on the system's clock.
namespace {

constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int64_t kHourMs = 60 * kMinuteMs;

class Counter {
 public:
  void OnTimer(QelTimerBase&) { fired.fetch_add(1); }
  std::atomic<int> fired{0};
};

TEST(DrivenClock, MovesEveryReaderForward) {
  const int64_t before = QelMonotonicClock::NowMs();
  QelMonotonicClock::AdvanceForTests(kHourMs);
  EXPECT_TRUE(QelMonotonicClock::IsDriven());
  EXPECT_GE(QelMonotonicClock::NowMs() - before, kHourMs);
  EXPECT_GE(QelMonotonicClock::WholeSecondsFromNow(0).tv_sec, (before + kHourMs) / 1000);
}

TEST(DrivenClock, ATimerFiresWhenTheClockPassesItsDeadlineNotBefore) {
  QelMonotonicClock::DriveForTests();
  EventLoopProcessor loop("DrivenLoop", 100);
  Counter counter;
  // Started before the loop's thread runs, the one time a timer may be
  // started from another thread; it goes after the loop has stopped.
  QelTimer<Counter> timer(&loop, 5 * kMinuteMs, false, &counter, &Counter::OnTimer);
  timer.Start();
  ASSERT_TRUE(loop.Startup());
  QelMonotonicClock::AdvanceForTests(5 * kMinuteMs - 1000);
  // Several slices of the loop's wait go by without the timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * QelMonotonicClock::kDrivenSliceMs));
  EXPECT_EQ(counter.fired.load(), 0);
  QelMonotonicClock::AdvanceForTests(1000);
  EXPECT_TRUE(WaitFor([&] { return counter.fired.load() == 1; }));
  loop.Shutdown();
  loop.WaitShutdownCompletion();
}

TEST(DrivenClock, AWaitInProgressEndsWhenTheClockPassesItsTimeOut) {
  // Each waiter has begun its wait at some point while the clock keeps
  // moving an hour at a time. Driven before they start: a wait begun on the
  // system's clock would sleep its real hour.
  QelMonotonicClock::DriveForTests();
  PThreadTimedSemaphore semaphore;
  std::atomic<bool> taken{true};
  std::atomic<bool> semaphoreDone{false};
  std::thread taker([&] {
    taken = semaphore.TimedTake(static_cast<int>(kHourMs));
    semaphoreDone = true;
  });
  Processor processor("DrivenProcessor", 1);
  std::atomic<bool> shutdownSeen{true};
  std::atomic<bool> processorDone{false};
  std::thread sleeper([&] {
    shutdownSeen = processor.TimedWaitMustShutdown(3600);
    processorDone = true;
  });
  EXPECT_TRUE(WaitFor([&] {
    QelMonotonicClock::AdvanceForTests(kHourMs);
    return semaphoreDone && processorDone;
  }));
  taker.join();
  sleeper.join();
  EXPECT_FALSE(taken);
  EXPECT_FALSE(shutdownSeen);
}

}  // namespace
