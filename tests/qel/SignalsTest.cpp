#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/Signal.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An argument that counts its live instances, to see when emissions die.
struct Tracked {
  static std::atomic<int> alive;
  explicit Tracked(int value) : value(value) { alive.fetch_add(1); }
  Tracked(const Tracked& other) : value(other.value) { alive.fetch_add(1); }
  ~Tracked() { alive.fetch_sub(1); }
  int value;
};
std::atomic<int> Tracked::alive{0};

// A receiver of every form of connection; `loop` null means direct calls.
class Receiver {
 public:
  explicit Receiver(EventLoopInterface* loop) : group(this, loop) {}

  void OnPing() { Record("ping"); }
  void OnNumber(int value) { Record("number " + std::to_string(value)); }
  void OnTrackedCopy(Tracked value) {
    Record("copy " + std::to_string(value.value));
    addresses.push_back(&value);
  }
  void OnTrackedRef(const Tracked& value) {
    Record("ref " + std::to_string(value.value));
    addresses.push_back(&value);
  }
  void OnPair(int first, std::string second) { Record("pair " + std::to_string(first) + " " + second); }
  void OnPairRef(int first, const std::string& second) {
    Record("pairref " + std::to_string(first) + " " + second);
    addresses.push_back(&second);
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  size_t CallCount() { return Calls().size(); }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<pthread_t> threads;
  std::vector<const void*> addresses;
  ConnectorGroup<Receiver> group;

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
    threads.push_back(pthread_self());
  }
};

// An event loop that runs for the length of a test.
class RunningLoop {
 public:
  explicit RunningLoop(uint64_t bound = 1000) : loop("SignalLoop", bound) {
    EXPECT_TRUE(loop.Startup());
  }
  ~RunningLoop() { Stop(); }
  void Stop() {
    loop.Shutdown();
    loop.WaitShutdownCompletion();
  }
  // Runs `body` on the loop's thread and waits for it.
  void Run(std::function<void()> body) {
    Gate done;
    loop.QueueCallable(new FunctionCallable([&] {
      body();
      done.Open();
    }));
    EXPECT_TRUE(done.Wait());
  }
  // Holds the loop's thread until `gate` opens; `then` runs on it afterwards.
  void Hold(Gate& gate, std::function<void()> then = [] {}) {
    Gate taken;
    loop.QueueCallable(new FunctionCallable([&taken, &gate, then] {
      taken.Open();
      gate.Wait();
      then();
    }));
    EXPECT_TRUE(taken.Wait());
  }
  pthread_t Thread() {
    pthread_t thread{};
    Run([&] { thread = pthread_self(); });
    return thread;
  }

  EventLoopProcessor loop;
};

}  // namespace

TEST(Signals, AnEmissionWithoutReceiversDiesInsideEmit) {
  Signal1<Tracked> signal;
  signal.Emit(Tracked(1));
  EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(Signals, EachReceiverGetsOneQueuedCallOnItsOwnLoop) {
  Signal1<Tracked> signal;
  RunningLoop first;
  RunningLoop second;
  Gate gate;
  first.Hold(gate);
  second.Hold(gate);
  {
    Receiver a(&first.loop);
    Receiver b(&second.loop);
    a.group.Connect(signal, &Receiver::OnTrackedRef);
    b.group.Connect(signal, &Receiver::OnTrackedCopy);

    signal.Emit(Tracked(7));
    EXPECT_EQ(a.CallCount(), 0u);  // queued, not called
    EXPECT_EQ(Tracked::alive.load(), 1);  // the one copy in the emission
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return a.CallCount() == 1 && b.CallCount() == 1; }));
    EXPECT_EQ(a.Calls(), std::vector<std::string>{"ref 7"});
    EXPECT_EQ(b.Calls(), std::vector<std::string>{"copy 7"});
    EXPECT_TRUE(pthread_equal(a.threads[0], first.Thread()));
    EXPECT_TRUE(pthread_equal(b.threads[0], second.Thread()));
    // The emission goes with the last of its calls, whichever loop ran last.
    EXPECT_TRUE(WaitFor([] { return Tracked::alive.load() == 0; }));
    first.Stop();
    second.Stop();
  }
}

TEST(Signals, AReceiverWithoutALoopIsCalledBeforeEmitReturns) {
  Signal1<int> numbers;
  Signal0 pings;
  struct Relay {
    Signal0* pings;
    void OnNumber(int) { pings->Emit(); }  // the list's lock is already released
  } relay{&pings};
  ConnectorGroup<Relay> relayGroup(&relay, nullptr);
  relayGroup.Connect(numbers, &Relay::OnNumber);
  Receiver receiver(nullptr);
  receiver.group.Connect(numbers, &Receiver::OnNumber);
  receiver.group.Connect(pings, &Receiver::OnPing);

  numbers.Emit(5);
  EXPECT_EQ(receiver.Calls(), (std::vector<std::string>{"ping", "number 5"}));
  EXPECT_TRUE(pthread_equal(receiver.threads[0], pthread_self()));
}

TEST(Signals, ArgumentsArriveAsCopiesOrAsTheEmissionsOwnObject) {
  Signal1<Tracked> one;
  Signal2<int, std::string> two;
  Receiver byRef1(nullptr), byRef2(nullptr), byCopy1(nullptr), byCopy2(nullptr);
  byRef1.group.Connect(one, &Receiver::OnTrackedRef);
  byRef2.group.Connect(one, &Receiver::OnTrackedRef);
  byCopy1.group.Connect(one, &Receiver::OnTrackedCopy);
  byCopy2.group.Connect(one, &Receiver::OnTrackedCopy);
  one.Emit(Tracked(3));
  EXPECT_EQ(byRef1.addresses[0], byRef2.addresses[0]);
  EXPECT_NE(byCopy1.addresses[0], byRef1.addresses[0]);
  EXPECT_EQ(byCopy1.Calls(), std::vector<std::string>{"copy 3"});

  Receiver pair(nullptr), pairRef1(nullptr), pairRef2(nullptr);
  pair.group.Connect(two, &Receiver::OnPair);
  pairRef1.group.Connect(two, &Receiver::OnPairRef);
  pairRef2.group.Connect(two, &Receiver::OnPairRef);
  two.Emit(9, "nine");
  EXPECT_EQ(pair.Calls(), std::vector<std::string>{"pair 9 nine"});
  EXPECT_EQ(pairRef1.Calls(), std::vector<std::string>{"pairref 9 nine"});
  EXPECT_EQ(pairRef1.addresses[0], pairRef2.addresses[0]);
}

TEST(Signals, AReceiverThatDisconnectsGetsNoneOfItsQueuedCalls) {
  Signal1<Tracked> signal;
  RunningLoop loop;
  Receiver leaving(&loop.loop);
  Receiver staying(&loop.loop);
  Connector* connection = leaving.group.Connect(signal, &Receiver::OnTrackedRef);
  staying.group.Connect(signal, &Receiver::OnTrackedRef);
  EXPECT_TRUE(connection->IsConnected());

  Gate gate;
  // Disconnects on the loop's own thread, ahead of the three queued calls.
  loop.Hold(gate, [connection] { connection->Disconnect(); });
  for (int i = 1; i <= 3; ++i) signal.Emit(Tracked(i));
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return staying.CallCount() == 3; }));
  loop.Run([] {});
  EXPECT_EQ(leaving.CallCount(), 0u);
  EXPECT_FALSE(connection->IsConnected());
  EXPECT_EQ(Tracked::alive.load(), 0);
  loop.Stop();
}

// The signal object dies first; the list then goes with whichever comes
// last: the receiver's disconnection or the destruction of its queued call.
// (The leak checker of the sanitizer build sees a list left behind.)
TEST(Signals, TheListOutlivesItsSignalUntilItsLastUserIsGone) {
  for (bool disconnectFirst : {false, true}) {
    RunningLoop loop;
    auto receiver = std::make_unique<Receiver>(&loop.loop);
    Gate gate;
    loop.Hold(gate, [&] {
      if (disconnectFirst) receiver.reset();
    });
    {
      Signal1<Tracked> signal;
      receiver->group.Connect(signal, &Receiver::OnTrackedRef);
      signal.Emit(Tracked(4));
    }
    gate.Open();
    loop.Run([] {});
    EXPECT_EQ(Tracked::alive.load(), 0);
    if (!disconnectFirst) {
      EXPECT_EQ(receiver->CallCount(), 1u);
    }
    loop.Stop();
    receiver.reset();
  }
}

TEST(Signals, CallsDeletedUnrunReleaseTheirEmission) {
  Signal1<Tracked> signal;
  auto loop = std::make_unique<RunningLoop>(2);
  auto receiver = std::make_unique<Receiver>(&loop->loop);
  receiver->group.Connect(signal, &Receiver::OnTrackedRef);
  Gate gate;
  loop->Hold(gate);
  {
    TraceCapture capture;
    ExpectedErrors expected({"Reached max event queue size", "Assertion failure <false>"});
    for (int i = 1; i <= 3; ++i) signal.Emit(Tracked(i));  // the first is dropped
    EXPECT_EQ(capture.Count("Reached max event queue size of 2."), 1u);
  }
  EXPECT_EQ(Tracked::alive.load(), 2);
  loop->loop.Shutdown();
  signal.Emit(Tracked(4));  // deleted at once by the stopped loop
  EXPECT_EQ(Tracked::alive.load(), 2);
  gate.Open();
  loop->Stop();
  receiver.reset();  // after its loop stopped
  loop.reset();      // the two queued calls die with the loop
  EXPECT_EQ(Tracked::alive.load(), 0);
}

// Two full loops, each holding calls of the other signal: emitting on one
// signal drops the other's calls. The lists' mutexes must never nest, or two
// emitters can deadlock (the thread sanitizer reports the inversion).
TEST(Signals, DroppingAnotherSignalsCallNeverNestsTheListsMutexes) {
  ExpectedErrors expected({"Reached max event queue size", "Assertion failure <false>"});
  Signal1<int> first;
  Signal1<int> second;
  RunningLoop loopA(1);
  RunningLoop loopB(1);
  Receiver receiverA(&loopA.loop);
  Receiver receiverB(&loopB.loop);
  for (Receiver* receiver : {&receiverA, &receiverB}) {
    receiver->group.Connect(first, &Receiver::OnNumber);
    receiver->group.Connect(second, &Receiver::OnNumber);
  }
  Gate gate;
  loopA.Hold(gate);
  loopB.Hold(gate);
  {
    TraceCapture quiet;
    second.Emit(1);
    first.Emit(2);   // drops the calls of `second`
    second.Emit(3);  // drops the calls of `first`
  }
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return receiverA.CallCount() == 1 && receiverB.CallCount() == 1; }));
  EXPECT_EQ(receiverA.Calls(), std::vector<std::string>{"number 3"});

  // The same from two threads at once, many times over.
  std::thread emitter([&] {
    for (int i = 0; i < 2000; ++i) first.Emit(i);
  });
  for (int i = 0; i < 2000; ++i) second.Emit(i);
  emitter.join();
  loopA.Stop();
  loopB.Stop();
}

// A stopped loop destroys each call at once, on the emitting thread, while
// receivers of that loop disconnect on this one: the end of a receiver's
// last call and its disconnection race, and exactly one of them must free
// its record (the leak checker and the thread sanitizer watch this too).
TEST(Signals, ARecordRacedByItsLastCallAndItsDisconnectionIsFreedOnce) {
  Signal1<Tracked> signal;
  RunningLoop loop;
  loop.Stop();
  std::atomic<bool> stop{false};
  TraceCapture capture;
  std::vector<std::thread> emitters;
  for (int t = 0; t < 2; ++t)
    emitters.emplace_back([&] {
      while (!stop.load()) signal.Emit(Tracked(1));
    });
  for (int i = 0; i < 3000; ++i) {
    Receiver receiver(&loop.loop);
    receiver.group.Connect(signal, &Receiver::OnTrackedRef);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& emitter : emitters) emitter.join();
  EXPECT_EQ(Tracked::alive.load(), 0);
  EXPECT_EQ(capture.Count("Assertion failure"), 0u);
}

TEST(Signals, EmittersOnManyThreadsReachEveryReceiver) {
  Signal2<int, std::string> signal;
  RunningLoop loopA;
  RunningLoop loopB;
  Receiver onA(&loopA.loop);
  Receiver onB(&loopB.loop);
  onA.group.Connect(signal, &Receiver::OnPair);
  onB.group.Connect(signal, &Receiver::OnPairRef);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t)
    emitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) signal.Emit(i, "x");
    });
  for (auto& emitter : emitters) emitter.join();
  ASSERT_TRUE(WaitFor([&] {
    return onA.CallCount() == kThreads * kEach && onB.CallCount() == kThreads * kEach;
  }));
  loopA.Stop();
  loopB.Stop();
}

TEST(Signals, TheGeneralProcessorIsSetOnce) {
  EventLoopProcessor general("GeneralProcessor", 1000);
  EventLoopProcessor other("Other", 1000);
  EXPECT_EQ(Signal::GetGeneralProcessor(), nullptr);
  TraceCapture capture;
  ExpectedErrors expected({"Attempting to ", "Assertion failure <false>"});
  Signal::SetGeneralProcessor(nullptr);
  EXPECT_EQ(capture.Count("Attempting to clear general processor"), 1u);
  Signal::SetGeneralProcessor(&general);
  Signal::SetGeneralProcessor(&other);
  EXPECT_EQ(capture.Count("Attempting to set multiple general processors"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 2u);
  EXPECT_EQ(Signal::GetGeneralProcessor(), &general);
}
