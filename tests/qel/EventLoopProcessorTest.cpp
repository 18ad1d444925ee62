#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/QelTimer.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A loop with its thread running; stopped and deleted at the end of a test.
class EventLoop : public ::testing::Test {
 protected:
  void StartLoop(uint64_t bound = 1000) {
    loop = std::make_unique<EventLoopProcessor>("TestLoop", bound);
  }
  // Deleted only here, after the test's own timers are gone.
  void TearDown() override {
    StopLoop();
    loop.reset();
  }
  void StopLoop() {
    if (!loop) return;
    loop->Shutdown();
    loop->WaitShutdownCompletion();
  }

  // Queues a callable that holds the loop's thread until `gate` opens, and
  // returns once the loop has taken it, so later callables stay queued.
  void Block(Gate& gate) {
    Gate taken;
    loop->QueueCallable(new FunctionCallable([&taken, &gate] {
      taken.Open();
      gate.Wait();
    }));
    ASSERT_TRUE(taken.Wait());
  }

  // Runs `body` on the loop's thread and waits for it.
  void RunOnLoop(std::function<void()> body) {
    Gate done;
    loop->QueueCallable(new FunctionCallable([&] {
      body();
      done.Open();
    }));
    ASSERT_TRUE(done.Wait());
  }

  std::unique_ptr<EventLoopProcessor> loop;
};

// Counts how often it fired and when; the action is a hook for the test.
class TimerOwner {
 public:
  void OnTimer(QelTimerBase& timer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      fireTimes.push_back(Clock::now());
    }
    fired.fetch_add(1);
    if (action) action(timer);
  }
  std::vector<Clock::time_point> FireTimes() {
    std::lock_guard<std::mutex> lock(mutex);
    return fireTimes;
  }

  std::atomic<int> fired{0};
  std::function<void(QelTimerBase&)> action;
  std::mutex mutex;
  std::vector<Clock::time_point> fireTimes;
};

using OwnerTimer = QelTimer<TimerOwner>;

}  // namespace

TEST_F(EventLoop, RunsCallablesInQueueOrderOnItsThreadAndDeletesThem) {
  StartLoop();
  ASSERT_TRUE(loop->Startup());
  std::atomic<int> destroyed{0};
  std::vector<int> order;
  pthread_t loopThread{};
  for (int i = 0; i < 100; ++i) {
    loop->QueueCallable(new FunctionCallable(
        [&, i] {
          order.push_back(i);
          loopThread = pthread_self();
        },
        &destroyed));
  }
  loop->QueueCallable(nullptr);  // queued too, and skipped
  RunOnLoop([] {});
  EXPECT_EQ(destroyed.load(), 100);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(pthread_equal(loopThread, pthread_self()));
}

TEST_F(EventLoop, AFullQueueDropsItsOldestCallableUnrunAndKeepsItsCapacity) {
  constexpr int kBound = 1000;
  StartLoop(kBound);
  ASSERT_TRUE(loop->Startup());
  Gate gate;
  Block(gate);

  std::vector<int> ran;
  std::atomic<int> destroyed{0};
  for (int i = 0; i <= kBound; ++i) {
    if (i == kBound) {
      TraceCapture capture;
      ExpectedErrors expected({"Reached max event queue size", "Assertion failure <false>"});
      loop->QueueCallable(new FunctionCallable([&ran, i] { ran.push_back(i); }, &destroyed));
      auto records = capture.Matching("Reached max event queue size of 1000. Dropping older event.");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, 3);
      EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);
      EXPECT_EQ(destroyed.load(), 1);  // the oldest, before it ever ran
      continue;
    }
    loop->QueueCallable(new FunctionCallable([&ran, i] { ran.push_back(i); }, &destroyed));
  }
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return destroyed.load() == kBound + 1; }));
  RunOnLoop([] {});
  ASSERT_EQ(ran.size(), static_cast<size_t>(kBound));
  EXPECT_EQ(ran.front(), 1);
  EXPECT_EQ(ran.back(), kBound);
}

TEST_F(EventLoop, ADroppedCallableIsDestroyedWithTheQueueUnlocked) {
  StartLoop(1);
  ASSERT_TRUE(loop->Startup());
  Gate gate;
  Block(gate);

  // Like a signal's call, whose destruction takes locks that come before the
  // queue's: here it queues again, which needs the queue's mutex.
  struct Requeuing : Callable {
    EventLoopProcessor* loop;
    std::atomic<int>* ran;
    ~Requeuing() override {
      loop->QueueCallable(new FunctionCallable([ran = ran] { ran->fetch_add(1); }));
    }
    void Execute() override {}
  };
  std::atomic<int> ran{0};
  auto* first = new Requeuing;
  first->loop = loop.get();
  first->ran = &ran;
  loop->QueueCallable(first);
  {
    TraceCapture capture;
    ExpectedErrors expected({"Reached max event queue size", "Assertion failure <false>"});
    loop->QueueCallable(new FunctionCallable([] {}));  // drops `first`
    EXPECT_EQ(capture.Count("Reached max event queue size of 1."), 2u);
  }
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return ran.load() == 1; }));
}

TEST_F(EventLoop, AfterShutdownCallablesAreDeletedUnrun) {
  StartLoop();
  ASSERT_TRUE(loop->Startup());
  Gate gate;
  Block(gate);
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  for (int i = 0; i < 3; ++i)
    loop->QueueCallable(new FunctionCallable([&] { ran.fetch_add(1); }, &destroyed));

  loop->Shutdown();
  loop->QueueCallable(new FunctionCallable([&] { ran.fetch_add(1); }, &destroyed));
  EXPECT_EQ(destroyed.load(), 1);  // at once, on this thread
  gate.Open();
  EXPECT_TRUE(loop->WaitShutdownCompletion());
  EXPECT_EQ(destroyed.load(), 1);  // the three queued ones wait for the destructor

  loop.reset();
  EXPECT_EQ(destroyed.load(), 4);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(EventLoop, AOneShotTimerFiresOnceAndAPeriodicOneKeepsFiring) {
  StartLoop();
  TimerOwner oneShot;
  TimerOwner periodic;
  // Timers may be started before the loop's thread runs.
  OwnerTimer oneShotTimer(loop.get(), 0, false, &oneShot, &TimerOwner::OnTimer);
  OwnerTimer periodicTimer(loop.get(), 1, true, &periodic, &TimerOwner::OnTimer);
  oneShotTimer.Start();
  periodicTimer.Start();
  ASSERT_TRUE(loop->Startup());

  ASSERT_TRUE(WaitFor([&] { return periodic.fired.load() >= 5; }));
  EXPECT_EQ(oneShot.fired.load(), 1);
  {
    TraceCapture capture;
    ExpectedErrors expected("Assertion failure <!_registered>");
    RunOnLoop([&] { oneShotTimer.Start(); });
    EXPECT_EQ(capture.Count("Assertion failure <!_registered>"), 1u);
  }
  RunOnLoop([&] {});
  EXPECT_EQ(oneShot.fired.load(), 1);
  StopLoop();
}

TEST_F(EventLoop, TimersWaitWhileCallablesKeepTheQueueBusy) {
  StartLoop();
  TimerOwner owner;
  OwnerTimer timer(loop.get(), 0, false, &owner, &TimerOwner::OnTimer);
  timer.Start();

  // Each link queues the next before it returns, so no pass of the loop
  // begins with an empty queue until the chain ends.
  constexpr int kLinks = 200;
  std::atomic<int> links{0};
  std::atomic<int> firedDuringChain{0};
  std::function<void()> link = [&] {
    firedDuringChain.fetch_add(owner.fired.load());
    if (links.fetch_add(1) + 1 < kLinks) loop->QueueCallable(new FunctionCallable(link));
  };
  loop->QueueCallable(new FunctionCallable(link));
  ASSERT_TRUE(loop->Startup());

  ASSERT_TRUE(WaitFor([&] { return owner.fired.load() == 1; }));
  EXPECT_EQ(links.load(), kLinks);
  EXPECT_EQ(firedDuringChain.load(), 0);
  StopLoop();
}

TEST_F(EventLoop, APeriodicTimerIsRearmedFromTheEndOfItsAction) {
  StartLoop();
  constexpr auto kInterval = std::chrono::milliseconds(40);
  constexpr auto kAction = std::chrono::milliseconds(30);
  TimerOwner owner;
  owner.action = [&](QelTimerBase&) { std::this_thread::sleep_for(kAction); };
  OwnerTimer timer(loop.get(), kInterval.count(), true, &owner, &TimerOwner::OnTimer);
  timer.Start();
  ASSERT_TRUE(loop->Startup());

  ASSERT_TRUE(WaitFor([&] { return owner.fired.load() >= 4; }));
  StopLoop();
  std::vector<Clock::time_point> times = owner.FireTimes();
  // Deadlines are whole milliseconds, so a fire may come up to 1 ms early.
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], kInterval + kAction - std::chrono::milliseconds(1)) << "between fires " << i - 1 << " and " << i;
}

TEST_F(EventLoop, ARemovedTimerNeverFiresAgain) {
  StartLoop();
  TimerOwner selfRemoving;
  TimerOwner victim;
  TimerOwner witness;
  auto selfTimer = std::make_unique<OwnerTimer>(loop.get(), 0, true, &selfRemoving, &TimerOwner::OnTimer);
  auto victimTimer = std::make_unique<OwnerTimer>(loop.get(), 0, true, &victim, &TimerOwner::OnTimer);
  OwnerTimer witnessTimer(loop.get(), 1, true, &witness, &TimerOwner::OnTimer);
  // Due in the same pass: the first deletes the second, then itself.
  selfRemoving.action = [&](QelTimerBase&) {
    victimTimer.reset();
    selfTimer.reset();
  };
  selfTimer->Start();
  victimTimer->Start();
  witnessTimer.Start();
  ASSERT_TRUE(loop->Startup());

  ASSERT_TRUE(WaitFor([&] { return witness.fired.load() >= 10; }));
  EXPECT_EQ(selfRemoving.fired.load(), 1);
  EXPECT_EQ(victim.fired.load(), 0);
  StopLoop();
}

TEST_F(EventLoop, AnActionMayStartANewTimer) {
  StartLoop();
  TimerOwner second;
  std::unique_ptr<OwnerTimer> secondTimer;
  TimerOwner first;
  first.action = [&](QelTimerBase&) {
    secondTimer = std::make_unique<OwnerTimer>(loop.get(), 5, false, &second, &TimerOwner::OnTimer);
    secondTimer->Start();
  };
  ASSERT_TRUE(loop->Startup());
  std::unique_ptr<OwnerTimer> firstTimer;
  RunOnLoop([&] {
    firstTimer = std::make_unique<OwnerTimer>(loop.get(), 0, false, &first, &TimerOwner::OnTimer);
    firstTimer->Start();
  });
  ASSERT_TRUE(WaitFor([&] { return second.fired.load() == 1; }));
  EXPECT_EQ(first.fired.load(), 1);
  // Timers are deleted on the loop's thread.
  RunOnLoop([&] {
    firstTimer.reset();
    secondTimer.reset();
  });
}

TEST_F(EventLoop, ShutdownWakesAnIdleLoopAtOnce) {
  StartLoop();
  ASSERT_TRUE(loop->Startup());
  RunOnLoop([] {});
  // The loop now sleeps towards its 60-second limit.
  auto start = Clock::now();
  loop->Shutdown();
  EXPECT_TRUE(loop->WaitShutdownCompletion());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(EventLoop, ManyProducersLoseNothingBelowTheBound) {
  StartLoop(100000);
  ASSERT_TRUE(loop->Startup());
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) loop->QueueCallable(new FunctionCallable([&] { ran.fetch_add(1); }));
    });
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach; }));
}
