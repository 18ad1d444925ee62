/*
 * Exercises the Processor base class through RecordingProcessor, a subclass whose threads record
 * their index, block until shutdown is asked for and then write to a shared Journal, so each test
 * can read back the order of shutdown requests, thread ends and completions. The tests build small
 * parent and child trees with AddSubprocessor and RemoveSubprocessor. They always call Startup
 * before Shutdown and WaitShutdownCompletion. Results are checked both in the Journal and in trace
 * messages caught by TraceCapture, and expected assertion failures are declared with
 * ExpectedErrors so they are counted rather than failing the run.
 */
#include "Shared/QelThread/Processor.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A shared, ordered record of what the processors of one test did.
class Journal {
 public:
  // Called from several processor threads at once; the lock keeps each push whole and puts entries
  // in the order the callers got the mutex.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
  }
  // Returns a copy taken under the lock, so a test can scan it while threads may still be adding
  // entries.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _entries;
};

// Each thread notes its index, then blocks in WaitMustShutdown, so every thread is still alive
// when Shutdown begins and its "ends" entry can be ordered against the shutdown entries.
class RecordingProcessor : public Processor {
 public:
  RecordingProcessor(const std::string& name, int threads, Journal& journal, bool result = true)
      : Processor(name, threads), _journal(journal), _result(result) {}

  // Logs before delegating, so the journal shows the order in which a parent reaches each
  // processor's Shutdown.
  void Shutdown() override {
    _journal.Add("shutdown " + Name());
    Processor::Shutdown();
  }
  // Logs only after the base wait has returned, so a "completed" entry marks the end of that
  // processor's wait, not its start.
  bool WaitShutdownCompletion() override {
    bool result = Processor::WaitShutdownCompletion();
    _journal.Add("completed " + Name());
    return result;
  }

  std::set<int> Indices() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _indices;
  }

 protected:
  // The returned _result is what AFailureAnywhereInTheTreeFailsTheWait varies: a false from any
  // thread makes the tree's WaitShutdownCompletion false.
  bool Process(int threadIndex) override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _indices.insert(threadIndex);
    }
    WaitMustShutdown();
    _journal.Add("thread of " + Name() + " ends");
    return _result;
  }

 private:
  Journal& _journal;
  bool _result;
  std::mutex _mutex;
  std::set<int> _indices;
};

}  // namespace

// Shutdown requests go from the parent to the children in reverse order of adding (B before A),
// while completions come in adding order: A, then B, then the parent.
TEST(Processor, ShutsChildrenDownLastAddedFirstAndWaitsFirstAddedFirst) {
  Journal journal;
  RecordingProcessor parent("Parent", 1, journal);
  RecordingProcessor a("A", 1, journal);
  RecordingProcessor b("B", 1, journal);
  ASSERT_TRUE(parent.Startup());
  ASSERT_TRUE(a.Startup());
  ASSERT_TRUE(b.Startup());
  parent.AddSubprocessor(&a);
  parent.AddSubprocessor(&b);

  // Catches only trace output made from here on, so the message positions below count from the
  // shutdown.
  TraceCapture capture;
  parent.Shutdown();
  EXPECT_TRUE(parent.WaitShutdownCompletion());

  std::vector<std::string> entries = journal.Entries();
  // Index of the first journal entry equal to the given string, or -1 when it is absent.
  auto position = [&](const std::string& entry) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == entry) return static_cast<int>(i);
    return -1;
  };
  std::vector<std::string> shutdowns;
  for (auto& entry : entries)
    if (entry.rfind("shutdown ", 0) == 0) shutdowns.push_back(entry);
  EXPECT_EQ(shutdowns, (std::vector<std::string>{"shutdown Parent", "shutdown B", "shutdown A"}));
  EXPECT_LT(position("completed A"), position("completed B"));
  EXPECT_LT(position("completed B"), position("completed Parent"));

  // The parent joins its own threads only after both children are done.
  std::vector<std::string> messages;
  for (auto& record : capture.Records()) messages.push_back(record.message);
  auto firstWith = [&](const std::string& prefix) {
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  // Ensures the trace was caught at all; otherwise every lookup below could be -1.
  ASSERT_GE(firstWith("B done"), 0);
  EXPECT_LT(firstWith("A done"), firstWith("B done"));
  EXPECT_LT(firstWith("B done"), firstWith("Parent All subprocessors are done"));
  EXPECT_LT(firstWith("Parent All subprocessors are done"), firstWith("Parent Join Thread 0"));
  EXPECT_LT(firstWith("Parent Joined Thread 0"), firstWith("Parent done"));
}

// Three threads start and the test waits until each has recorded itself; the set must be exactly
// {0, 1, 2}, so the indices run from zero with no repeats.
TEST(Processor, EveryThreadRunsWithItsOwnIndex) {
  Journal journal;
  RecordingProcessor processor("Pool", 3, journal);
  ASSERT_TRUE(processor.Startup());
  ASSERT_TRUE(WaitFor([&] { return processor.Indices().size() == 3; }));
  EXPECT_EQ(processor.Indices(), (std::set<int>{0, 1, 2}));
  processor.Shutdown();
  EXPECT_TRUE(processor.WaitShutdownCompletion());
}

TEST(Processor, RepeatedCallsAreRefusedOrAnsweredFromTheFirst) {
  Journal journal;
  RecordingProcessor processor("Twice", 1, journal, false);
  ASSERT_TRUE(processor.Startup());
  {
    TraceCapture capture;
    // A second Startup while threads exist trips the _threads.empty() assertion and returns false
    // without starting more.
    ExpectedErrors expected("Assertion failure <_threads.empty()>");
    EXPECT_FALSE(processor.Startup());
    EXPECT_EQ(capture.Count("Assertion failure <_threads.empty()>"), 1u);
  }
  processor.Shutdown();
  processor.Shutdown();
  // False because the only thread's Process returned false.
  EXPECT_FALSE(processor.WaitShutdownCompletion());

  TraceCapture capture;
  EXPECT_FALSE(processor.WaitShutdownCompletion());
  // The repeated wait only logs that shutdown is already done and returns the first result; no
  // "Join Thread" trace shows that nothing was joined again.
  EXPECT_EQ(capture.Count("Twice Shutdown already completed"), 1u);
  EXPECT_EQ(capture.Count("Join Thread"), 0u);
  // The second Shutdown reached nothing but its log line: one thread ended.
  std::vector<std::string> entries = journal.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "thread of Twice ends"), 1);
  // Two "completed" entries, because the override logs after every wait, the repeated one
  // included.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "completed Twice"), 2);
}

// A thread count of zero is reported by an assertion at construction but not refused. Startup then
// succeeds with nothing to start, and the wait fails with the !_threads.empty() assertion and an
// empty-collection trace.
TEST(Processor, WithoutThreadsStartsNothingAndFailsItsWait) {
  TraceCapture capture;
  ExpectedErrors expected({"Assertion failure <_threadsCount > 0>", "Assertion failure <!_threads.empty()>"});
  Processor processor("Empty", 0);
  EXPECT_EQ(capture.Count("Assertion failure <_threadsCount > 0>"), 1u);
  EXPECT_TRUE(processor.Startup());
  processor.Shutdown();
  EXPECT_FALSE(processor.WaitShutdownCompletion());
  EXPECT_EQ(capture.Count("Assertion failure <!_threads.empty()>"), 1u);
  EXPECT_EQ(capture.Count("Empty Empty threads collection"), 1u);
}

TEST(Processor, AFailureAnywhereInTheTreeFailsTheWait) {
  struct Case {
    bool parentResult;
    bool childResult;
    bool expected;
  };
  // All succeed gives true; a false from the parent's two threads, or from the child's one thread
  // alone, makes the parent's wait false.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    Journal journal;
    RecordingProcessor parent("Parent", 2, journal, c.parentResult);
    RecordingProcessor child("Child", 1, journal, c.childResult);
    ASSERT_TRUE(parent.Startup());
    ASSERT_TRUE(child.Startup());
    parent.AddSubprocessor(&child);
    parent.Shutdown();
    EXPECT_EQ(parent.WaitShutdownCompletion(), c.expected)
        << "parent " << c.parentResult << " child " << c.childResult;
  }
}

// Once the parent is shutting down, AddSubprocessor does not keep the offered processor. It shuts
// it down and waits for it before returning, so removing it then reports false, and the parent's
// own wait traces nothing about it.
TEST(Processor, AChildOfferedDuringShutdownIsStoppedInsteadOfAdopted) {
  Journal journal;
  RecordingProcessor parent("Parent", 1, journal);
  RecordingProcessor late("Late", 1, journal);
  ASSERT_TRUE(parent.Startup());
  ASSERT_TRUE(late.Startup());
  parent.Shutdown();

  parent.AddSubprocessor(&late);
  EXPECT_TRUE(late.MustShutdown());
  // "completed Late" being the last entry shows the wait for Late finished inside AddSubprocessor.
  EXPECT_EQ(journal.Entries().back(), "completed Late");
  EXPECT_FALSE(parent.RemoveSubprocessor(&late));

  TraceCapture capture;
  EXPECT_TRUE(parent.WaitShutdownCompletion());
  EXPECT_EQ(capture.Count("Late"), 0u);
}

TEST(Processor, RemovedChildIsNoLongerShutDownWithTheParent) {
  Journal journal;
  RecordingProcessor parent("Parent", 1, journal);
  RecordingProcessor child("Child", 1, journal);
  ASSERT_TRUE(parent.Startup());
  ASSERT_TRUE(child.Startup());
  parent.AddSubprocessor(&child);
  // Removal succeeds once; a second removal of the same child returns false.
  EXPECT_TRUE(parent.RemoveSubprocessor(&child));
  EXPECT_FALSE(parent.RemoveSubprocessor(&child));

  parent.Shutdown();
  EXPECT_TRUE(parent.WaitShutdownCompletion());
  // The removed child was not told to shut down with the parent, so it has to be stopped on its
  // own.
  EXPECT_FALSE(child.MustShutdown());
  child.Shutdown();
  EXPECT_TRUE(child.WaitShutdownCompletion());
}

TEST(Processor, TimedWaitEndsAtItsSecondOrAtShutdown) {
  Processor processor("Sleeper", 1);
  ASSERT_TRUE(processor.Startup());

  auto start = std::chrono::steady_clock::now();
  // A zero-second wait with no shutdown requested returns false at once.
  EXPECT_FALSE(processor.TimedWaitMustShutdown(0));
  EXPECT_FALSE(processor.TimedWaitMustShutdown(1));
  // Up to the next whole second of the clock, never beyond it.
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  // Calls Shutdown from another thread 50 ms in, while the main thread sits in a 60-second wait
  // that must end early with true.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    processor.Shutdown();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(processor.TimedWaitMustShutdown(60));
  // Far below 60 s, which shows the wait woke on Shutdown rather than on its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  stopper.join();
  // With shutdown already requested, the timed wait returns true again.
  EXPECT_TRUE(processor.TimedWaitMustShutdown(60));
  EXPECT_TRUE(processor.WaitShutdownCompletion());
}
