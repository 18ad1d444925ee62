// Throughput of one event loop and the latency of a cross-thread signal from
// Emit to its delivery on each receiver's loop.
#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/EventLoopProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SpinUntil(const std::atomic<int64_t>& counter, int64_t target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

class CountingCallable : public Callable {
 public:
  explicit CountingCallable(std::atomic<int64_t>& done) : _done(done) {}
  void Execute() override { _done.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>& _done;
};

// Callables queued from one thread and run by the loop, measured until the
// last of each batch has run.
void BM_EventLoopCallables(benchmark::State& state) {
  const int64_t batch = state.range(0);
  EventLoopProcessor loop("BenchLoop", 100000);
  loop.Startup();
  std::atomic<int64_t> done{0};
  int64_t queued = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) loop.QueueCallable(new CountingCallable(done));
    queued += batch;
    SpinUntil(done, queued);
  }
  loop.Shutdown();
  loop.WaitShutdownCompletion();
  state.SetItemsProcessed(queued);
}
BENCHMARK(BM_EventLoopCallables)->Arg(1)->Arg(1000)->Arg(10000)->UseRealTime();

// A receiver on its own loop that measures how long each emission took to
// reach it.
class LatencyReceiver {
 public:
  LatencyReceiver(EventLoopInterface* loop, std::atomic<int64_t>& delivered,
                  std::atomic<int64_t>& latencySumNs)
      : _delivered(delivered), _latencySumNs(latencySumNs), _group(this, loop) {}
  void Connect(Signal1<int64_t>& signal) { _group.Connect(signal, &LatencyReceiver::OnEmit); }
  void OnEmit(int64_t emittedNs) {
    _latencySumNs.fetch_add(NowNs() - emittedNs, std::memory_order_relaxed);
    _delivered.fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<int64_t>& _delivered;
  std::atomic<int64_t>& _latencySumNs;
  ConnectorGroup<LatencyReceiver> _group;
};

// One emission at a time; an iteration lasts until every receiver has it.
// "mean_delivery_us" is the mean over all receivers of Emit-to-delivery.
void BM_EmitToDelivery(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  Signal1<int64_t> signal;
  std::atomic<int64_t> delivered{0};
  std::atomic<int64_t> latencySumNs{0};
  std::vector<std::unique_ptr<EventLoopProcessor>> loops;
  std::vector<std::unique_ptr<LatencyReceiver>> receiverObjects;
  for (int r = 0; r < receivers; ++r) {
    loops.push_back(std::make_unique<EventLoopProcessor>("Receiver", 100000));
    loops.back()->Startup();
    receiverObjects.push_back(
        std::make_unique<LatencyReceiver>(loops.back().get(), delivered, latencySumNs));
    receiverObjects.back()->Connect(signal);
  }

  int64_t emissions = 0;
  for (auto _ : state) {
    signal.Emit(NowNs());
    ++emissions;
    SpinUntil(delivered, emissions * receivers);
  }

  for (auto& loop : loops) {
    loop->Shutdown();
    loop->WaitShutdownCompletion();
  }
  receiverObjects.clear();  // after their loops stopped
  state.counters["mean_delivery_us"] =
      emissions ? static_cast<double>(latencySumNs.load()) / (emissions * receivers) / 1000.0 : 0;
}
BENCHMARK(BM_EmitToDelivery)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
