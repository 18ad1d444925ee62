/*
 * Checks QTMainEventLoop, the EventLoopInterface that runs queued Callables and QelTimers on Qt's
 * main thread. Each test posts work, spins Qt's event loop with SpinUntil or SpinFor, and then
 * inspects the atomic records written by the callables or the firing log kept by TimerOwner. The
 * tests cover delivery from a worker thread, deletion of pending work when the loop object is
 * destroyed, and keeping timers apart when one is deleted and replaced inside its own callback.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/QelTimer.h"
#include "app/ui/QTMainEventLoop.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

// Runs Qt's loop until `done` holds or five seconds passed.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Spins for a fixed time, used to show that nothing more happens after a condition is met.
void SpinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Written by the callable and read by the test; deletedAfterRun tells whether deletion came after
// a run.
struct CallRecord {
  std::atomic<int> runs{0};
  std::atomic<bool> ranOnMainThread{false};
  std::atomic<bool> deleted{false};
  std::atomic<bool> deletedAfterRun{false};
};

class RecordingCallable : public Callable {
 public:
  explicit RecordingCallable(CallRecord* record) : _record(record) {}
  // Records whether the callable ran before it was deleted, so one deleted unrun leaves
  // deletedAfterRun false.
  ~RecordingCallable() override {
    _record->deletedAfterRun = _record->runs > 0;
    _record->deleted = true;
  }
  void Execute() override {
    ++_record->runs;
    // True only if Execute runs on the thread that owns the application object.
    _record->ranOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }

 private:
  CallRecord* _record;
};

TEST(QTMainEventLoop, CallableFromAWorkerRunsOnceOnTheMainThreadThenIsDeleted) {
  EventLoopInterface* loop = QTMainEventLoop::instance();
  std::vector<CallRecord> records(3);
  std::thread worker([&] {
    // Three callables queued from a thread other than the main one.
    for (CallRecord& record : records) loop->QueueCallable(new RecordingCallable(&record));
  });
  worker.join();
  // Deletion of the last callable marks the queue as drained; the extra 50 ms would catch a
  // repeated run.
  ASSERT_TRUE(SpinUntil([&] { return records.back().deleted.load(); }));
  SpinFor(50);
  for (const CallRecord& record : records) {
    EXPECT_EQ(record.runs, 1);
    EXPECT_TRUE(record.ranOnMainThread);
    EXPECT_TRUE(record.deletedAfterRun);
  }
}

TEST(QTMainEventLoop, CallablesOutlivingTheLoopAreDeletedUnrun) {
  EventLoopInterface* loop = QTMainEventLoop::instance();
  CallRecord posted;
  loop->QueueCallable(new RecordingCallable(&posted));
  // Deleting the loop object, found as a child of the application, deletes callables still queued
  // without running them.
  delete QCoreApplication::instance()->findChild<QTMainEventLoop*>();
  EXPECT_TRUE(posted.deleted);
  EXPECT_EQ(posted.runs, 0);

  CallRecord late;
  // A callable queued while no loop object exists is deleted at once.
  loop->QueueCallable(new RecordingCallable(&late));
  EXPECT_TRUE(late.deleted);
  EXPECT_EQ(late.runs, 0);

  // The next user gets a new loop through the same pointer.
  EXPECT_EQ(QTMainEventLoop::instance(), loop);
  CallRecord next;
  // The same pointer reaches a working loop, which runs the callable once.
  loop->QueueCallable(new RecordingCallable(&next));
  ASSERT_TRUE(SpinUntil([&] { return next.deleted.load(); }));
  EXPECT_EQ(next.runs, 1);
}

// Owns the timers of a test and counts their firings by the number each
// timer got when it started: a new timer may take a deleted one's address.
// An action can be attached to the firings.
class TimerOwner {
 public:
  // Ties a QelTimer on the main loop to its owner's OnFire and to a number fixed at construction.
  class Timer : public QelTimer<TimerOwner> {
   public:
    Timer(TimerOwner* owner, uint32_t intervalMs, bool periodic, int number)
        : QelTimer<TimerOwner>(QTMainEventLoop::instance(), intervalMs, periodic, owner, &TimerOwner::OnFire),
          number(number) {}
    const int number;
  };

  // The new timer's number.
  int Start(uint32_t intervalMs, bool periodic) {
    // Numbers are indices into _timers and are never reused, since Delete only empties the slot.
    int number = static_cast<int>(_timers.size());
    _timers.emplace_back(new Timer(this, intervalMs, periodic, number));
    _timers.back()->Start();
    return number;
  }
  void Delete(int number) { _timers[number].reset(); }
  int Fired(int number) const {
    int count = 0;
    // Counts the entries in the firing log that carry this number.
    for (int fired : _firings) count += fired == number;
    return count;
  }

  std::function<void(int)> action;

 private:
  // Each firing is logged by number before the action runs, so the action may delete or start
  // timers.
  void OnFire(QelTimerBase& timer) {
    int number = static_cast<Timer&>(timer).number;
    _firings.push_back(number);
    if (action) action(number);
  }

  std::vector<std::unique_ptr<Timer>> _timers;
  std::vector<int> _firings;
};

TEST(QTMainEventLoop, OneShotFiresOncePeriodicUntilDeleted) {
  TimerOwner owner;
  int oneShot = owner.Start(10, false);
  int periodic = owner.Start(10, true);
  // Four periodic firings at 10 ms give the one-shot time to fire more than once if it were going
  // to.
  ASSERT_TRUE(SpinUntil([&] { return owner.Fired(periodic) >= 4; }));
  EXPECT_EQ(owner.Fired(oneShot), 1);

  owner.Delete(periodic);
  int firings = owner.Fired(periodic);
  // 60 ms covers several 10 ms periods, so any firing after deletion would show.
  SpinFor(60);
  EXPECT_EQ(owner.Fired(periodic), firings);
  // A fired one-shot timer deleted late unregisters nothing else.
  owner.Delete(oneShot);
}

TEST(QTMainEventLoop, TimerRemovedInItsOwnActionWhileAnotherIsAddedKeepsTheNewOne) {
  TimerOwner owner;
  int first = owner.Start(5, true);
  int replacement = -1;
  owner.action = [&](int fired) {
    if (fired != first) return;
    // Qt hands the freed id out again to the timer started right after.
    owner.Delete(first);
    // Starting right after the deletion lets the new timer take the freed id; the new timer must
    // keep firing while the old one stops after one firing.
    replacement = owner.Start(5, true);
  };
  ASSERT_TRUE(SpinUntil([&] { return replacement >= 0 && owner.Fired(replacement) >= 3; }));
  EXPECT_EQ(owner.Fired(first), 1);
}

TEST(QTMainEventLoop, OneShotReplacingItselfUnderTheSameIdStaysArmed) {
  TimerOwner owner;
  int first = owner.Start(5, false);
  int second = -1;
  owner.action = [&](int fired) {
    if (fired != first) return;
    owner.Delete(first);
    // The one-shot deletes itself on firing and starts another one-shot, which must still fire
    // exactly once.
    second = owner.Start(5, false);
  };
  ASSERT_TRUE(SpinUntil([&] { return second >= 0 && owner.Fired(second) == 1; }));
  // 40 ms more shows that neither timer fires again.
  SpinFor(40);
  EXPECT_EQ(owner.Fired(first), 1);
  EXPECT_EQ(owner.Fired(second), 1);
}

TEST(QTMainEventLoop, OverLongIntervalIsClampedWithAWarning) {
  TraceCapture capture;
  TimerOwner owner;
  // 3000000000 exceeds 2147483647, the largest int, so it cannot be passed to a Qt timer as an int
  // millisecond count.
  int timer = owner.Start(3000000000u, false);
  auto warnings = capture.Matching("This timer interval cannot be handled by QT timers. 3000000000");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, 2);
  SpinFor(20);
  // Within 20 ms it has not fired, so the interval did not wrap to a short one.
  EXPECT_EQ(owner.Fired(timer), 0);
}

}  // namespace
