// The foundations' hot paths, each beside a plain reference that does the
// same work, in one process: callables through one event loop against a
// mutex-and-condition-variable queue, a signal to eight receivers against
// eight such queues, a preference read against a statement prepared once,
// and parsing and writing the 10,000-track metadata request against a
// scanner that walks the same bytes' tags and copies their strings.
//
// Samples of a path and of its reference alternate (which one goes first
// alternates too), so a change in the machine's load hits both alike; the
// table gives the median of each and their ratio. Pin the process for a
// steady figure, e.g. `taskset -c 2,3 bench_hotpaths`. Every thread of the
// process runs on the first CPU it may use, so that the figures weigh the
// work each side does rather than where the scheduler happened to put its
// threads: with the queuing thread and a consumer on two CPUs, each callable
// costs a cross-CPU wake-up that drowns the rest, and whether a consumer
// shares the queuing thread's CPU moves a ratio by a factor of two.
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelOpt/UserPreferencesSqlite.h"
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/Signal1.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"
#include "bench/support/MetadataRequest.h"

#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One line of the table. `higherIsBetter` compares rates (ours over the
// reference's must reach `limit`); otherwise times (must stay at or below).
struct Row {
  std::string name;
  double ours;
  double reference;
  const char* unit;
  bool higherIsBetter;
  double limit;
};

std::vector<Row> gRows;

// Runs `samples` rounds of each side, alternating, and records the medians.
// Each function runs one sample and returns the figure it measured.
void Compare(const std::string& name, const char* unit, bool higherIsBetter, double limit, int samples,
             const std::function<double()>& ours, const std::function<double()>& reference) {
  std::vector<double> ourFigures, referenceFigures;
  for (int i = 0; i < samples; ++i) {
    if (i % 2 == 0) {
      ourFigures.push_back(ours());
      referenceFigures.push_back(reference());
    } else {
      referenceFigures.push_back(reference());
      ourFigures.push_back(ours());
    }
  }
  if (getenv("HOTPATHS_SAMPLES")) {
    for (size_t i = 0; i < ourFigures.size(); ++i) std::printf("    %.3f %.3f\n", ourFigures[i], referenceFigures[i]);
  }
  gRows.push_back(Row{name, Median(ourFigures), Median(referenceFigures), unit, higherIsBetter, limit});
  const Row& row = gRows.back();
  std::printf("  %-44s %12.3f %12.3f %s\n", row.name.c_str(), row.ours, row.reference, row.unit);
  std::fflush(stdout);
}

// The CPU every thread of the process runs on.
int gCpu = -1;

void ChooseCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE && gCpu < 0; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) gCpu = cpu;
}

void PinThisThread(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void SpinUntil(const std::atomic<int64_t>& counter, int64_t target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// ---------------------------------------------------------------------------
// Queues.

class CountingCallable : public Callable {
 public:
  explicit CountingCallable(std::atomic<int64_t>& done) : _done(done) {}
  void Execute() override { _done.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>& _done;
};

// Run on a loop's thread: moves it to the process's CPU.
class PinningCallable : public Callable {
 public:
  explicit PinningCallable(std::atomic<int64_t>& done) : _done(done) {}
  void Execute() override {
    PinThisThread(gCpu);
    _done.fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<int64_t>& _done;
};

void PinLoop(EventLoopProcessor& loop) {
  std::atomic<int64_t> done{0};
  loop.QueueCallable(new PinningCallable(done));
  SpinUntil(done, 1);
}

// The plain queue: a deque of callables under one mutex, one consumer
// thread waiting on a condition variable, each callable run and deleted.
class PlainQueue {
 public:
  PlainQueue() : _thread([this] { Run(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stop = true;
    }
    _condition.notify_one();
    _thread.join();
    for (Callable* callable : _queue) delete callable;
  }
  void Queue(Callable* callable) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _queue.push_back(callable);
    }
    _condition.notify_one();
  }

 private:
  void Run() {
    PinThisThread(gCpu);
    for (;;) {
      std::unique_lock<std::mutex> lock(_mutex);
      _condition.wait(lock, [this] { return _stop || !_queue.empty(); });
      if (_stop) return;
      Callable* callable = _queue.front();
      _queue.pop_front();
      lock.unlock();
      callable->Execute();
      delete callable;
    }
  }

  std::mutex _mutex;
  std::condition_variable _condition;
  std::deque<Callable*> _queue;
  bool _stop = false;
  std::thread _thread;
};

// A running event loop and a plain queue, kept for a whole comparison so
// that each sample is only a batch or a few round trips.
struct LoopAndPlainQueue {
  LoopAndPlainQueue() : loop("BenchLoop", 100000) {
    loop.Startup();
    PinLoop(loop);
  }
  ~LoopAndPlainQueue() {
    loop.Shutdown();
    loop.WaitShutdownCompletion();
  }
  EventLoopProcessor loop;
  PlainQueue plain;
};

// Million callables per second: one batch queued, timed until its last
// callable has run.
template <class Queue>
double BatchRate(int64_t batch, std::atomic<int64_t>& done, const Queue& queue) {
  int64_t target = done.load() + batch;
  auto start = Clock::now();
  for (int64_t i = 0; i < batch; ++i) queue(new CountingCallable(done));
  SpinUntil(done, target);
  return batch / SecondsSince(start) / 1e6;
}

// ---------------------------------------------------------------------------
// Signals.

class Receiver {
 public:
  Receiver(EventLoopInterface* loop, std::atomic<int64_t>& delivered) : _delivered(delivered), _group(this, loop) {}
  void Connect(Signal1<int64_t>& signal) { _group.Connect(signal, &Receiver::OnEmit); }
  void OnEmit(int64_t) { _delivered.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>& _delivered;
  ConnectorGroup<Receiver> _group;
};

constexpr int kReceivers = 8;

// Eight receivers, each on a loop of its own, connected to one signal; and
// eight plain queues.
class EightReceivers {
 public:
  EightReceivers() {
    for (int r = 0; r < kReceivers; ++r) {
      _loops.push_back(std::make_unique<EventLoopProcessor>("Receiver", 100000));
      _loops.back()->Startup();
      PinLoop(*_loops.back());
      _receivers.push_back(std::make_unique<Receiver>(_loops.back().get(), _delivered));
      _receivers.back()->Connect(_signal);
      _queues.push_back(std::make_unique<PlainQueue>());
    }
  }
  ~EightReceivers() {
    for (auto& loop : _loops) {
      loop->Shutdown();
      loop->WaitShutdownCompletion();
    }
    _receivers.clear();  // after their loops stopped
  }

  // Microseconds from Emit until all eight receivers have it, one emission
  // at a time, over `rounds` emissions.
  double SignalRoundTrip(int rounds) {
    int64_t target = _delivered.load();
    auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      _signal.Emit(round);
      target += kReceivers;
      SpinUntil(_delivered, target);
    }
    return SecondsSince(start) / rounds * 1e6;
  }

  // The same round trip through the eight plain queues, one callable each.
  double PlainRoundTrip(int rounds) {
    int64_t target = _done.load();
    auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (auto& queue : _queues) queue->Queue(new CountingCallable(_done));
      target += kReceivers;
      SpinUntil(_done, target);
    }
    return SecondsSince(start) / rounds * 1e6;
  }

 private:
  Signal1<int64_t> _signal;
  std::atomic<int64_t> _delivered{0};
  std::atomic<int64_t> _done{0};
  std::vector<std::unique_ptr<EventLoopProcessor>> _loops;
  std::vector<std::unique_ptr<Receiver>> _receivers;
  std::vector<std::unique_ptr<PlainQueue>> _queues;
};

// ---------------------------------------------------------------------------
// Preferences.

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/brellow-hotpaths-XXXXXX";
    _path = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    for (const char* name : {"Peer.db", "Peer.db-journal"}) unlink(File(name).c_str());
    rmdir(_path.c_str());
  }
  std::string File(const char* name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

const char kPreferenceKey[] = "UploadedTrackCount";

// Nanoseconds per read of one integer preference.
double PreferenceRead(UserPreferencesSqlite& store, int reads) {
  QelUtf8String key(kPreferenceKey);
  int64_t sum = 0;
  auto start = Clock::now();
  for (int i = 0; i < reads; ++i) sum += store.GetInt(key);
  double seconds = SecondsSince(start);
  if (sum != int64_t{reads} * 1234) std::fprintf(stderr, "preference read gave a wrong value\n");
  return seconds / reads * 1e9;
}

// The same read on a connection of its own with the statement prepared once:
// bind the key, step, parse the text, reset.
double PreparedRead(sqlite3_stmt* statement, int reads) {
  int64_t sum = 0;
  auto start = Clock::now();
  for (int i = 0; i < reads; ++i) {
    sqlite3_bind_text(statement, 1, kPreferenceKey, sizeof kPreferenceKey - 1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      if (text != nullptr && text[0] != '\0') sum += static_cast<int>(strtoll(text, nullptr, 10));
    }
    sqlite3_reset(statement);
  }
  double seconds = SecondsSince(start);
  if (sum != int64_t{reads} * 1234) std::fprintf(stderr, "prepared read gave a wrong value\n");
  return seconds / reads * 1e9;
}

// ---------------------------------------------------------------------------
// Messages.

using namespace wireless_pellis_zephrin;

constexpr int kTracks = 10000;


// Milliseconds per pass, over `passes` passes.
double TimePasses(int passes, const std::function<void()>& pass) {
  auto start = Clock::now();
  for (int i = 0; i < passes; ++i) pass();
  return SecondsSince(start) / passes * 1e3;
}

void Report() {
  std::printf("\n  %-44s %12s %12s %8s %s\n", "path", "ours", "reference", "ratio", "goal");
  bool allWithin = true;
  for (const Row& row : gRows) {
    double ratio = row.ours / row.reference;
    bool within = row.limit <= 0 || (row.higherIsBetter ? ratio >= row.limit : ratio <= row.limit);
    allWithin = allWithin && within;
    char goal[32] = "";
    if (row.limit > 0)
      std::snprintf(goal, sizeof goal, "%s %.2f %s", row.higherIsBetter ? ">=" : "<=", row.limit,
                    within ? "ok" : "MISSED");
    std::printf("  %-44s %12.3f %12.3f %8.3f %s\n", row.name.c_str(), row.ours, row.reference, ratio, goal);
  }
  std::printf("\n%s\n", allWithin ? "every goal met" : "some goals missed");
}

}  // namespace

// Arguments: "--quick" for fewer samples; the names of the groups to run
// ("queue", "signal", "preference", "message"), all when none is named.
int main(int argc, char** argv) {
  // Samples per comparison, in tens for the short queue samples.
  int samples = 11;
  std::vector<std::string> groups;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      samples = 3;
    } else {
      groups.push_back(argv[i]);
    }
  }
  auto runs = [&](const char* group) {
    return groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  ChooseCpu();
  PinThisThread(gCpu);
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::printf("  %-44s %12s %12s\n", "path", "ours", "reference");

  if (runs("queue")) {
    LoopAndPlainQueue queues;
    std::atomic<int64_t> loopDone{0}, plainDone{0};
    for (int64_t batch : {1000, 10000}) {
      Compare("callables through one loop, batch " + std::to_string(batch), "M/s", true, 0.9,
              samples * 200000 / batch,
              [&] { return BatchRate(batch, loopDone, [&](Callable* c) { queues.loop.QueueCallable(c); }); },
              [&] { return BatchRate(batch, plainDone, [&](Callable* c) { queues.plain.Queue(c); }); });
    }
  }
  if (runs("signal")) {
    EightReceivers receivers;
    Compare("emit to delivery, eight receivers", "us", false, 1.05, samples * 100,
            [&] { return receivers.SignalRoundTrip(20); }, [&] { return receivers.PlainRoundTrip(20); });
  }

  if (runs("preference")) {
    ScratchFolder folder;
    UserPreferencesSqlite store(QelFilePath(folder.File("Peer.db").c_str()));
    store.SetInt(QelUtf8String(kPreferenceKey), 1234);
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    sqlite3_open(folder.File("Peer.db").c_str(), &connection);
    sqlite3_prepare_v2(connection, "select Value from CONFIG where Name = ?", -1, &statement, nullptr);
    Compare("preference read", "ns", false, 1.05, samples, [&] { return PreferenceRead(store, 50000); },
            [&] { return PreparedRead(statement, 50000); });
    sqlite3_finalize(statement);
    sqlite3_close(connection);
  }

  if (runs("message")) {
    UploadMetadataRequest request;
    benchmessages::FillRequest(kTracks, request);
    const std::string bytes = request.SerializeAsString();
    benchmessages::TagScanner scanner;
    if (!scanner.Scan(bytes)) {
      std::fprintf(stderr, "the scanner could not walk the request\n");
      return 1;
    }
    auto scan = [&] { return TimePasses(5, [&] { scanner.Scan(bytes); }); };
    Compare("fresh parse of 10,000 tracks", "ms", false, 3.0, samples, [&] {
      return TimePasses(5, [&] {
        UploadMetadataRequest parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
          std::fprintf(stderr, "parse failed\n");
      });
    }, scan);
    UploadMetadataRequest reused;
    Compare("parse into a reused message", "ms", false, 0, samples, [&] {
      return TimePasses(5, [&] { reused.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())); });
    }, scan);
    std::vector<char> buffer(bytes.size());
    Compare("serialise (size and write)", "ms", false, 1.5, samples, [&] {
      return TimePasses(5, [&] {
        const int size = request.ByteSize();
        request.SerializePartialToArray(buffer.data(), size);
      });
    }, scan);
    if (std::memcmp(buffer.data(), bytes.data(), bytes.size()) != 0) {
      std::fprintf(stderr, "serialising gave other bytes\n");
      return 1;
    }
  }

  Report();
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
