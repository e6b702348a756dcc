// What every export pays to count itself as a call in progress (entering and
// leaving a LibraryCall and asking whether the library is started), on one
// thread and on several at once, beside the floor: the same loop asking
// only whether the library is started.  The counter "ns_over_floor" is the
// counting's own cost per call.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "support/bench_library.h"

namespace {

constexpr int kCallsPerRound = 1000;

template <class Body>
double nanosecondsPerCall(Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsPerRound; ++i) body();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         kCallsPerRound;
}

void BM_CountedCall(benchmark::State& state) {
  qv::bench::startLibrary();
  double counted = 0;
  double floor = 0;
  for (auto _ : state) {
    counted += nanosecondsPerCall([] {
      const qv::core::LibraryCall call;
      benchmark::DoNotOptimize(call.started());
    });
    floor += nanosecondsPerCall([] { benchmark::DoNotOptimize(qv::core::libraryStarted()); });
  }
  const auto rounds = static_cast<double>(state.iterations());
  // Each thread's own times, averaged over the threads.
  const auto perThread = benchmark::Counter::kAvgThreads;
  state.counters["ns_per_call"] = benchmark::Counter(counted / rounds, perThread);
  state.counters["ns_floor"] = benchmark::Counter(floor / rounds, perThread);
  state.counters["ns_over_floor"] = benchmark::Counter((counted - floor) / rounds, perThread);
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(BM_CountedCall)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
