/*
 * Tests ProcessorWithTaskQueue through a subclass whose ProcessTask records task numbers under a
 * mutex and deletes each task it receives, so the count of destroyed NumberedTask objects shows
 * where each task ended. Task 0 opens holding and then blocks on gate, so StartHeld leaves the
 * single worker busy and every later task stays queued until a test opens the gate. The tests
 * check the bound on pending tasks, queueing to the front, producers that wait for room, shutdown
 * while a producer waits, and the queue statistics. TearDown opens the gate before shutting down
 * so a held worker can return.
 */
#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class NumberedTask : public ProcessorWithTaskQueue::TaskState {
 public:
  NumberedTask(int number, std::atomic<int>& destroyed) : number(number), _destroyed(destroyed) {}
  // Counting destructions tells a task deleted by the processor apart from one its caller still
  // owns.
  ~NumberedTask() override { _destroyed.fetch_add(1); }
  const int number;

 private:
  std::atomic<int>& _destroyed;
};

// Records the tasks it processes; task 0 holds its worker until `gate` opens.
class RecordingTaskProcessor : public ProcessorWithTaskQueue {
 public:
  RecordingTaskProcessor(int threads, int64_t bound) : ProcessorWithTaskQueue("Tasks", threads, bound) {}

  std::vector<int> Processed() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _processed;
  }

  Gate gate;
  Gate holding;
  // Starts far above any real count so that the first processed task sets it.
  std::atomic<int> minInProgressSeen{1 << 30};

 protected:
  void ProcessTask(TaskState* state) override {
    // ProcessTask is handed ownership; the unique_ptr deletes the task when processing returns.
    std::unique_ptr<NumberedTask> task(static_cast<NumberedTask*>(state));
    int inProgress = TasksInProgress();
    int seen = minInProgressSeen.load();
    // Lock-free minimum: retries only while this reading is below the stored value, since a failed
    // compare-exchange reloads seen.
    while (inProgress < seen && !minInProgressSeen.compare_exchange_weak(seen, inProgress)) {
    }
    if (task->number == 0) {
      // Signals holding first so StartHeld knows the worker is occupied, then blocks until the
      // test opens gate.
      holding.Open();
      gate.Wait();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _processed.push_back(task->number);
  }

 private:
  std::mutex _mutex;
  std::vector<int> _processed;
};

class TaskQueue : public ::testing::Test {
 protected:
  // A running processor whose only worker is held by task 0.
  void StartHeld(int64_t bound) {
    processor = std::make_unique<RecordingTaskProcessor>(1, bound);
    ASSERT_TRUE(processor->Startup());
    ASSERT_TRUE(processor->QueueTask(Task(0), false, false));
    // Waits until task 0 is inside ProcessTask, so the worker cannot take any task queued after
    // this.
    ASSERT_TRUE(processor->holding.Wait());
  }
  NumberedTask* Task(int number) { return new NumberedTask(number, destroyed); }
  void TearDown() override {
    if (!processor) return;
    // Opening gate first lets a worker held in task 0 return during shutdown.
    processor->gate.Open();
    processor->Shutdown();
    processor->WaitShutdownCompletion();
    processor.reset();
  }

  std::atomic<int> destroyed{0};
  std::unique_ptr<RecordingTaskProcessor> processor;
};

}  // namespace

TEST_F(TaskQueue, ARefusedTaskStaysWithItsCallerAndIsCounted) {
  StartHeld(2);
  EXPECT_TRUE(processor->QueueTask(Task(1), false, false));
  EXPECT_TRUE(processor->QueueTask(Task(2), false, false));
  // Owned by a unique_ptr so that, once refused, the caller still deletes it.
  std::unique_ptr<NumberedTask> refused(Task(3));
  // With bound 2 and tasks 1 and 2 queued, the fourth call is refused and the task is not deleted.
  EXPECT_FALSE(processor->QueueTask(refused.get(), false, false));
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(refused->number, 3);

  // Four calls found queue lengths 0, 0, 1 and 2; the last found it full.
  EXPECT_EQ(processor->GetQueuedTaskCount(), 4);
  // One full queue in four calls is 25%; the average size is (0+0+1+2)/4 = 0.75.
  EXPECT_DOUBLE_EQ(processor->GetQueueFullPercent(), 25.0);
  EXPECT_DOUBLE_EQ(processor->GetAverageQueueSize(), 0.75);
  // Three: task 0 running plus tasks 1 and 2 queued, so queued tasks count as in progress.
  EXPECT_EQ(processor->TasksInProgress(), 3);

  processor->gate.Open();
  ASSERT_TRUE(WaitFor([&] { return processor->TasksInProgress() == 0; }));
  EXPECT_EQ(processor->Processed(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TaskQueue, ABoundBelowOneBehavesAsOne) {
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <maxPendingQueue > 0>");
  // A bound of 0 trips the assertion, then acts as 1: one queued task fits and the next is
  // refused.
  StartHeld(0);
  EXPECT_EQ(capture.Count("Assertion failure <maxPendingQueue > 0>"), 1u);
  EXPECT_TRUE(processor->QueueTask(Task(1), false, false));
  std::unique_ptr<NumberedTask> refused(Task(2));
  EXPECT_FALSE(processor->QueueTask(refused.get(), false, false));
}

TEST_F(TaskQueue, AWaitingProducerIsWokenByAWorkerOrByShutdown) {
  StartHeld(1);
  ASSERT_TRUE(processor->QueueTask(Task(1), false, false));

  std::atomic<bool> returned{false};
  std::thread producer([&] {
    // With the second argument true, the producer waits while the queue, bound 1, holds task 1.
    EXPECT_TRUE(processor->QueueTask(Task(2), true, false));
    returned = true;
  });
  // The sleep gives the producer time to reach its wait; returned staying false shows it blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  processor->gate.Open();  // the worker takes task 1, making room
  producer.join();
  ASSERT_TRUE(WaitFor([&] { return processor->TasksInProgress() == 0; }));
  EXPECT_EQ(processor->Processed(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TaskQueue, ShutdownWakesAWaitingProducerAndDeletesItsTask) {
  StartHeld(1);
  ASSERT_TRUE(processor->QueueTask(Task(1), false, false));
  std::thread producer([&] { EXPECT_TRUE(processor->QueueTask(Task(2), true, false)); });
  // Once full percent is above zero the producer has found the queue full, so it is waiting by
  // then.
  ASSERT_TRUE(WaitFor([&] { return processor->GetQueueFullPercent() > 0; }));

  processor->Shutdown();
  producer.join();
  EXPECT_EQ(destroyed.load(), 1);  // task 2, never queued

  // Offered after shutdown by a producer that would wait: taken, and
  // deleted at once.
  EXPECT_TRUE(processor->QueueTask(Task(3), true, false));
  EXPECT_EQ(destroyed.load(), 2);

  processor->gate.Open();
  EXPECT_TRUE(processor->WaitShutdownCompletion());
  // Task 1 was still queued: never processed, deleted with the processor.
  EXPECT_EQ(processor->Processed(), (std::vector<int>{0}));
  // The third destruction is task 0, deleted by ProcessTask once the gate opened.
  EXPECT_EQ(destroyed.load(), 3);
  processor.reset();
  // Resetting the processor deletes task 1, still queued: the fourth destruction.
  EXPECT_EQ(destroyed.load(), 4);
}

TEST_F(TaskQueue, ATaskQueuedToTheFrontIsTakenNext) {
  StartHeld(10);
  for (int number = 1; number <= 3; ++number)
    ASSERT_TRUE(processor->QueueTask(Task(number), false, false));
  // With the third argument true, task 4 goes ahead of 1, 2 and 3.
  ASSERT_TRUE(processor->QueueTask(Task(4), false, true));
  processor->gate.Open();
  ASSERT_TRUE(WaitFor([&] { return processor->TasksInProgress() == 0; }));
  EXPECT_EQ(processor->Processed(), (std::vector<int>{0, 4, 1, 2, 3}));
}

TEST_F(TaskQueue, StatisticsAreZeroBeforeAnyTask) {
  processor = std::make_unique<RecordingTaskProcessor>(1, 4);
  EXPECT_EQ(processor->GetQueuedTaskCount(), 0);
  EXPECT_EQ(processor->GetQueueFullPercent(), 0.0);
  EXPECT_EQ(processor->GetAverageQueueSize(), 0.0);
  EXPECT_EQ(processor->TasksInProgress(), 0);
  processor.reset();
}

TEST_F(TaskQueue, ManyProducersAndWorkersFinishEveryTaskAndFallIdle) {
  processor = std::make_unique<RecordingTaskProcessor>(4, 8);
  processor->gate.Open();
  ASSERT_TRUE(processor->Startup());
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 1; i <= kEach; ++i)
        EXPECT_TRUE(processor->QueueTask(Task(p * kEach + i), true, i % 7 == 0));
    });
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(WaitFor([&] { return processor->TasksInProgress() == 0; }));
  EXPECT_EQ(processor->Processed().size(), static_cast<size_t>(kProducers * kEach));
  // Each task was deleted exactly once, by ProcessTask.
  EXPECT_EQ(destroyed.load(), kProducers * kEach);
  // A task being processed still counts as in progress.
  EXPECT_GE(processor->minInProgressSeen.load(), 1);
}
