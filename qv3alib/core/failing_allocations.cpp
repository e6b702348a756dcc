// The allocation-failure test seam (failing_allocations.h).
#include "core/failing_allocations.h"

#include "core/memory_internal.h"

namespace qv::core {

namespace failing_allocations {

std::atomic<long> gCountdown{0};

namespace {

// Whether the allocations after the armed one fail too, and whether it
// has failed in that mode (the countdown then stays at 1).
std::atomic<bool> gEveryLater{false};
std::atomic<bool> gExhausted{false};

}  // namespace

// A failure of the seam stands for one the system made after the library
// gave its spare memory back: the call gives back again as it ends.
bool countAllocation() noexcept {
  if (gExhausted.load(std::memory_order_relaxed)) {
    qv::core::memory::noteAllocationFailed();
    return true;
  }
  if (gCountdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
  if (gEveryLater.load(std::memory_order_relaxed)) {
    gExhausted.store(true, std::memory_order_relaxed);
    gCountdown.store(1, std::memory_order_relaxed);
  }
  qv::core::memory::noteAllocationFailed();
  return true;
}

}  // namespace failing_allocations

void failAllocationForTests(long nth, bool everyLater) noexcept {
  using namespace failing_allocations;
  gCountdown.store(0, std::memory_order_relaxed);
  gExhausted.store(false, std::memory_order_relaxed);
  gEveryLater.store(everyLater, std::memory_order_relaxed);
  gCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

long allocationsBeforeFailureForTests() noexcept {
  using namespace failing_allocations;
  if (gExhausted.load(std::memory_order_relaxed)) return 0;
  const long left = gCountdown.load(std::memory_order_relaxed);
  return left > 0 ? left : 0;
}

}  // namespace qv::core
