// What the allocator keeps free for reuse, given back when memory runs short.
//
// The library keeps what it frees: pool elements and the CPlex blocks they
// lie in, the object arenas' free chunks (up to the most in use at once),
// the large carriers of growing runs, idle lock records, the caches of
// ended threads.  In a process near the end of its memory (an address-space
// limit, a container's) that keep is what the process, or the library's own
// next call, needs.  So when the system refuses one of the library's
// allocations, everything kept that no other thread holds goes back to the
// system and the allocation is asked for once more.  From then on, until
// QV_Cleanup_Memory or a quiet period without another refusal, freed chunks
// and carriers go back at once instead of being kept: the partial work of
// the call that failed, freed as it unwinds or by its caller, does not fill
// the keep up again.  A call in which an allocation failed even after that
// gives back once more as it returns (LibraryCall's end), once it has freed
// what it made; so does a call that frees arena chunks while memory is
// short (the caller's free of what a failed read left in its object), so
// that the pool blocks it empties go back too.
//
// Not given back: the elements other threads hold in their caches (each
// thread reaches its cache without a lock, so only it may empty it) and the
// CPlex blocks those elements keep; the arena chunks and carriers still in
// use; the state's CPlex reserve, whose blocks go back with the state.
//
// None of this runs while memory suffices: the places that keep read one
// word to learn whether memory is short.
#include <atomic>
#include <cstdlib>

#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/object_arena.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/thread_caches.h"

using qv::core::kPoolCount;
using qv::core::S;

namespace {

// How long memory stays short after the system last refused an allocation.
constexpr uint64_t kShortOfMemoryMs = 10 * 1000;

// When the system last refused one of the library's allocations (process
// clock, at least 1), or 0 when memory is not short.
std::atomic<uint64_t> gShortSinceMs{0};

// Set while the calling thread gives back: what that frees must not start
// another round.
thread_local bool tGivingBack = false;

void noteShortOfMemory() {
  const uint64_t now = qv::core::processClockMs();
  gShortSinceMs.store(now > 0 ? now : 1, std::memory_order_relaxed);
}

}  // namespace

namespace qv::core::memory {

bool memoryShort() {
  uint64_t since = gShortSinceMs.load(std::memory_order_relaxed);
  if (since == 0) return false;
  if (processClockMs() < since + kShortOfMemoryMs) return true;
  // A quiet period: freed memory is kept again.
  gShortSinceMs.compare_exchange_strong(since, 0, std::memory_order_relaxed);
  return false;
}

void endShortOfMemory() {
  gShortSinceMs.store(0, std::memory_order_relaxed);
}

namespace {

void releaseSpareMemory() {
  if (tGivingBack) return;
  tGivingBack = true;
  releaseKeptArenaChunks();
  releaseKeptCarriers();
  releaseKeptThreadCaches();
  if (libraryStarted()) {
    uint64_t freed = 0;
    for (int p = 0; p < kPoolCount; ++p) {
      // Only the pools of a built state have their locks.
      if (S.pools[p].lock != nullptr) CleanupEmptyBlocks(&S.pools[p], 0, &freed);
    }
    QVI_FreeSyncObjectPool();
  }
  releaseEmptyArenaPages();
  tGivingBack = false;
}

}  // namespace

void giveBackSpareMemory() {
  noteShortOfMemory();
  releaseSpareMemory();
}

void trimWhenCallEnds() {
  CallCounter* counter = tCallCounter;
  if (counter != nullptr && counter != &gSharedCallCounter) counter->shortOfMemory = true;
}

void noteAllocationFailed() {
  noteShortOfMemory();
  trimWhenCallEnds();
}

}  // namespace qv::core::memory

namespace qv::core {

void giveBackAfterFailedCall(CallCounter* counter) {
  counter->shortOfMemory = false;
  memory::releaseSpareMemory();
}

}  // namespace qv::core

void* QVI_HeapMalloc(std::size_t bytes) {
  return qv::core::memory::allocateOrGiveBack(
      [bytes] { return std::malloc(bytes == 0 ? 1 : bytes); });
}
