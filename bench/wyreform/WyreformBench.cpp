// Encode and decode throughput of the serialisation runtime on a message of
// 1,000 track-like records, against memcpy of the same bytes in the same
// run, and the allocations of re-parsing into a cleared message.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "tests/wyreform/TestRecord.h"

namespace {

// Counts every call of the replaced operator new; relaxed order is enough because only totals are
// read, on the benchmark thread.
std::atomic<long> g_allocations{0};

}  // namespace

// Replacing the global operator new routes every allocation in the program through the counter; a
// zero-byte request asks malloc for 1 byte, and failure throws.
__attribute__((noinline)) void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Every delete form goes to free, pairing with the malloc above.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
// Array new forwards to the counted scalar form, so each array allocation counts once.
void* operator new[](size_t size) { return operator new(size); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

// Strings, varints and a nested album record per track, as a library
// listing carries them.
void FillTracks(TestRecord* library) {
  char text[64];
  for (int i = 0; i < 1000; i++) {
    TestRecord* track = library->items().Add();
    track->set_id(100000 + i);
    snprintf(text, sizeof(text), "Track title number %d", i);
    track->set_name(text);
    TestRecord* album = track->mutable_child();
    // Twelve consecutive tracks share an album: i = 25 gives Album 2 with id 2.
    snprintf(text, sizeof(text), "Album %d by Some Artist", i / 12);
    album->set_name(text);
    album->set_id(i / 12);
    track->values().Add(i % 17);
    track->values().Add(180000 + i * 37);
    track->values().Add(2010 + i % 10);
    track->set_kind(i % 3);
    // Negative on purpose: for i = 3 the delta is -3000.
    track->set_delta(-i * 1000);
    track->set_stamp(1700000000000ULL + i);
    track->set_score(i * 0.25);
  }
}

// Built once on first use and shared, so decode, memcpy and the allocation count all work on the
// same bytes.
const std::string& Encoded() {
  static const std::string bytes = [] {
    TestRecord library;
    FillTracks(&library);
    return library.SerializeAsString();
  }();
  return bytes;
}

void BM_Encode(benchmark::State& state) {
  TestRecord library;
  FillTracks(&library);
  std::vector<char> buffer(library.ByteSize());
  for (auto _ : state) {
    bool ok = library.SerializePartialToArray(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(ok);
    // ClobberMemory makes the written buffer count as used, so the write cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  const std::string& bytes = Encoded();
  TestRecord library;
  for (auto _ : state) {
    // The same message is parsed into every iteration, so this measures a reused message.
    bool ok = library.ParseFromArray(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Decode);

void BM_Memcpy(benchmark::State& state) {
  const std::string& bytes = Encoded();
  std::vector<char> buffer(bytes.size());
  for (auto _ : state) {
    // The baseline: the cost of touching the encoded bytes once, against which encode and decode
    // rates are read.
    memcpy(buffer.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Memcpy);

// After the first parse the message keeps its elements and string storage,
// so parsing the same shape again should allocate nothing.
void BM_ReparseAllocations(benchmark::State& state) {
  const std::string& bytes = Encoded();
  TestRecord library;
  // This first parse gives library its elements and strings before any counting starts.
  library.ParseFromArray(bytes.data(), bytes.size());
  const long first_before = g_allocations.load();
  TestRecord fresh;
  // The first-parse figure comes from fresh, an empty message, so it counts what a cold parse
  // allocates.
  fresh.ParseFromArray(bytes.data(), bytes.size());
  const long first_parse = g_allocations.load() - first_before;
  long reparse_total = 0;
  for (auto _ : state) {
    library.Clear();
    // Clear sits outside the bracket; frees are not counted in any case.
    const long before = g_allocations.load();
    library.ParseFromArray(bytes.data(), bytes.size());
    reparse_total += g_allocations.load() - before;
  }
  state.counters["first_parse_allocs"] = first_parse;
  // Mean allocations per reparse; zero when the storage kept after Clear covers the whole page.
  state.counters["reparse_allocs"] = static_cast<double>(reparse_total) / state.iterations();
  state.counters["bytes"] = bytes.size();
}
BENCHMARK(BM_ReparseAllocations);

}  // namespace

BENCHMARK_MAIN();
