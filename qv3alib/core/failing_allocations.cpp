// The allocation-failure test seam (failing_allocations.h).
#include "core/failing_allocations.h"

namespace qv::core {

namespace failing_allocations {

std::atomic<long> gCountdown{0};

bool countAllocation() noexcept {
  return gCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

}  // namespace failing_allocations

void failAllocationForTests(long nth) noexcept {
  failing_allocations::gCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

long allocationsBeforeFailureForTests() noexcept {
  const long left = failing_allocations::gCountdown.load(std::memory_order_relaxed);
  return left > 0 ? left : 0;
}

}  // namespace qv::core
