// The pool allocator against the C library's malloc, for the sizes the
// library asks for most (small records and value chunks).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "support/bench_library.h"

namespace {

// Both allocators run the same loop: 1024 blocks of range(0) bytes taken, then all released in the
// order they were taken.
template <void* (*Allocate)(std::size_t), void (*Release)(void*)>
void allocateAndFree(benchmark::State& state) {
  qv::bench::startLibrary();
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<void*> blocks(1024);
  for (auto _ : state) {
    for (void*& block : blocks) block = Allocate(bytes);
    for (void* block : blocks) Release(block);
    // Forces the allocations and releases to count as having written memory, so the loop is not
    // optimised away.
    benchmark::ClobberMemory();
  }
  // One item is one allocate-and-release pair.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}

void* poolAllocate(std::size_t bytes) {
  return QVI_Malloc(bytes);
}
void poolRelease(void* block) {
  QVI_Free(block);
}
void* heapAllocate(std::size_t bytes) {
  return std::malloc(bytes);
}
void heapRelease(void* block) {
  std::free(block);
}

// The four sizes run for the pool and, below, for malloc, so each pair compares at equal size.
BENCHMARK(allocateAndFree<poolAllocate, poolRelease>)
    ->Name("QVI_Malloc")
    ->Arg(16)
    ->Arg(64)
    ->Arg(512)
    ->Arg(4096);
BENCHMARK(allocateAndFree<heapAllocate, heapRelease>)
    ->Name("malloc")
    ->Arg(16)
    ->Arg(64)
    ->Arg(512)
    ->Arg(4096);

}  // namespace
