// Test seam: makes one chosen allocation of the library fail, so that tests
// can walk every allocation of a call and see that each failure ends with a
// status and leaves nothing behind.
//
// Counted are the library's own allocations where callers see them: pool
// elements and size-class blocks (QVI_Malloc, poolNew), direct chunks, a
// mapped group and its blocks, carved blocks, lock records and the native
// XML writer's text.  Nothing is counted while nothing is armed: the check
// is one relaxed load.
#pragma once

#include <atomic>

namespace qv::core {

namespace failing_allocations {
extern std::atomic<long> gCountdown;
bool countAllocation() noexcept;
}  // namespace failing_allocations

// Whether the allocation about to be made is the one armed to fail.
inline bool allocationFailsForTests() noexcept {
  return failing_allocations::gCountdown.load(std::memory_order_relaxed) > 0 &&
         failing_allocations::countAllocation();
}

// Arms the seam: the `nth` allocation from now on (1: the next one) fails,
// and with `everyLater` every one after it too, as when memory is
// exhausted; the others succeed.  0 disarms it.
void failAllocationForTests(long nth, bool everyLater = false) noexcept;

// The allocations still to be made before the armed one: 0 once it has
// failed (or nothing is armed).
long allocationsBeforeFailureForTests() noexcept;

}  // namespace qv::core
