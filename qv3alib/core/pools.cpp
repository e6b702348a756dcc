// The pools: fixed-size elements carved from CPlex blocks, the walk that
// gives empty CPlex blocks back (QV_Cleanup_Memory), and the pools' names.
// Elements are handed out and given back through each thread's cache
// (thread_caches.cpp).
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/object_arena.h"
#include "core/populated_memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "qv3msg.h"

using qv::core::kPoolCount;
using qv::core::PoolId;
using qv::core::S;
using namespace qv::core::memory;

namespace {

// Position and running mark of QV_Cleanup_Memory; outside S so that a
// library reset does not restart a budgeted cleanup.
int gCleanupResumePosition = 0;
// Set and cleared only under S.cleanupSemaphore; while it is 1, any other QV_Cleanup_Memory call
// returns at once without walking the pools.
int gCleanupRunning = 0;

// When set, processClockMs returns this function's value instead of reading the monotonic clock,
// so that budgets and deadlines can be driven by a test.
uint64_t (*gProcessClockOverride)() = nullptr;

}  // namespace

namespace qv::core::memory {

// Each batch is a chain of elements linked through `link`, and batches are linked by nextBatch;
// every element of every batch is pushed onto the free list. `next` and `following` are read
// before pushFree so the walk does not depend on what pushFree leaves in the element.
void spreadBatches(PoolBlock* pool) {
  for (PoolElementHeader* head = pool->batches; head != nullptr;) {
    PoolElementHeader* next = nextBatch(head);
    for (PoolElementHeader* element = head; element != nullptr;) {
      PoolElementHeader* following = element->link;
      pushFree(pool, element);
      element = following;
    }
    head = next;
  }
  pool->batches = nullptr;
}

}  // namespace qv::core::memory

namespace {

constexpr std::size_t kPlexReserveBytes = 2 * 1024 * 1024;
constexpr std::size_t kPlexAlign = 64;
// Larger CPlex blocks go to the heap, so that one pool does not take the
// reserve whole.
constexpr std::size_t kLargestReservedPlex = kPlexReserveBytes / 8;

// A pointer counts as in the reserve only if it falls in [plexReserve, plexReserve +
// plexReserveBytes); with no reserve open, nothing does.
bool inPlexReserve(const void* plex) {
  const auto* start = static_cast<const unsigned char*>(S.plexReserve);
  const auto* at = static_cast<const unsigned char*>(plex);
  return start != nullptr && at >= start && at < start + S.plexReserveBytes;
}

}  // namespace

void QVI_OpenPlexReserve() {
  // The reserve is opened once, and only where transparent huge pages are on. If the mapping
  // fails, plexReserve stays null and QVI_NewPlex takes every CPlex from the heap.
  if (S.plexReserve != nullptr || !QVI_HugePagesAvailable()) return;
  S.plexReserve = QVI_MapAnonymous(kPlexReserveBytes, false);
  S.plexReserveBytes = S.plexReserve != nullptr ? kPlexReserveBytes : 0;
  S.plexReserveUsed = 0;
}

void QVI_ClosePlexReserve() {
  if (S.plexReserve != nullptr) {
    // Pool elements carved from it may still be poisoned for the address
    // sanitizer: a library mapped here later must not inherit that shadow.
    qv::core::memory::unpoisonBytes(S.plexReserve, S.plexReserveBytes);
    munmap(S.plexReserve, S.plexReserveBytes);
  }
  // The fields are reset even when nothing was mapped, so a later QVI_OpenPlexReserve starts from
  // an empty reserve.
  S.plexReserve = nullptr;
  S.plexReserveBytes = 0;
  S.plexReserveUsed = 0;
}

void* QVI_NewPlex(std::size_t bytes) {
  if (S.plexReserve != nullptr && bytes <= kLargestReservedPlex) {
    // Rounds up to a multiple of 64 so each CPlex in the reserve starts 64-byte aligned; for
    // example 100 bytes takes 128.
    const std::size_t whole = (bytes + kPlexAlign - 1) & ~(kPlexAlign - 1);
    const std::size_t at =
        std::atomic_ref<std::size_t>(S.plexReserveUsed).fetch_add(whole, std::memory_order_relaxed);
    // whole is at most 256 KiB, below the 2 MiB reserve, so the subtraction cannot wrap; the block
    // fits only when it ends at or before the reserve's end.
    if (at <= S.plexReserveBytes - whole) return static_cast<unsigned char*>(S.plexReserve) + at;
  }
  return std::malloc(bytes);
}

// A CPlex of the reserve is given back with the reserve.
void QVI_FreePlexChain(void** chain) {
  void* plex = *chain;
  while (plex != nullptr) {
    void* next = plexNext(plex);
    // Only heap CPlex blocks are freed; a CPlex in the reserve is just dropped from the chain.
    if (!inPlexReserve(plex)) QVI_TrackedFree(plex);
    plex = next;
  }
  *chain = nullptr;
}

int CleanupEmptyBlocks(PoolBlock* pool, uint64_t deadlineMs, uint64_t* totalBytes) {
  int visited = 0;
  int found = 0;
  uint64_t freedBytes = 0;
  bool timedOut = false;
  void* collected = nullptr;
  returnCachedElements(pool);
  {
    qv::core::LockGuard guard(pool->lock);
    // Batches are spread first so every free element is on the single freeList, the one the unlink
    // pass below walks.
    spreadBatches(pool);
    void** link = &pool->plexChain;
    while (*link != nullptr) {
      void* plex = *link;
      const uint64_t used = usedElements(*pool, plex);
      bool empty = true;
      for (uint64_t i = 0; i < used && empty; ++i) {
        const uint64_t mark = markOf(elementAt(plex, pool->elementSize, i));
        // A CPlex is empty only if each element carved from it has kOnFreeList set and
        // kInThreadCache clear.
        empty = (mark & (kOnFreeList | kInThreadCache)) == kOnFreeList;
      }
      if (empty) {
        for (uint64_t i = 0; i < used; ++i) {
          PoolElementHeader* element = elementAt(plex, pool->elementSize, i);
          setMark(element, markOf(element) | kCleanupMark);
        }
        // Clears the carving position so that no new element is cut from a CPlex that is about to
        // go back.
        if (plex == pool->freshPlex) {
          pool->freshPlex = nullptr;
          pool->freshNext = 0;
        }
        *link = plexNext(plex);
        plexNext(plex) = collected;
        collected = plex;
        // Counts payload only, without the CPlex header; for example 64 elements of 48 bytes add
        // 3072.
        freedBytes += pool->elementsPerPlex * pool->elementSize;
        ++found;
      } else {
        link = &plexNext(plex);
      }
      // The clock is read only on every hundredth CPlex (visited 0, 100, 200, …), and never when
      // deadlineMs is 0. The CPlex just examined has already been handled before the break.
      if (visited % 100 == 0 && deadlineMs != 0 && qv::core::processClockMs() >= deadlineMs) {
        ++visited;
        timedOut = true;
        break;
      }
      ++visited;
    }
    if (found > 0) {
      // Drops every free element that carries kCleanupMark. Walking through a pointer to each link
      // means removing the head needs no separate case.
      PoolElementHeader** freeLink = &pool->freeList;
      while (*freeLink != nullptr) {
        if (markOf(*freeLink) & kCleanupMark) {
          *freeLink = (*freeLink)->link;
        } else {
          freeLink = &(*freeLink)->link;
        }
      }
      // Frees the collected blocks while the pool lock is still held, after no free element points
      // into them.
      QVI_FreePlexChain(&collected);
    }
  }
  if (found > 0) {
    QVlog(QV_LOG_INFO, "CleanupEmptyBlocks: %d CPlex handled", visited);
    QVlog(QV_LOG_INFO, "                    %d free CPlex found", found);
    QVlog(QV_LOG_INFO, "                    %lu bytes freed",
          static_cast<unsigned long>(freedBytes));
    *totalBytes += freedBytes;
  }
  // Even on QV_TIMEOUT, the empty blocks found before the deadline have been freed and counted.
  return timedOut ? QV_TIMEOUT : QV_NORMAL_COMPLETION;
}
PoolBlock* QVI_ListPoolBlocks(int index) {
  if (index < 0 || index >= kPoolCount) return nullptr;
  return &S.pools[index];
}

const char* QVI_PoolName(const PoolBlock* pool) {
  for (int i = 0; i < kPoolCount; ++i) {
    if (pool == &S.pools[i]) return qv::core::kPoolSpecs[i].name;
  }
  // Any pointer that is not the address of one of the S.pools entries is named "Unknown".
  return "Unknown";
}
namespace qv::core {

PoolBlock& pool(PoolId id) {
  return S.pools[static_cast<int>(id)];
}

void memory::poolTotals(int index, uint64_t* plexBytes, uint64_t* blocks, uint64_t* busyBlocks,
                        uint64_t* handedOut) {
  // index is used without a range check; callers pass 0 to kPoolCount-1.
  PoolBlock& pool = S.pools[index];
  *blocks = 0;
  *busyBlocks = 0;
  *handedOut = 0;
  {
    LockGuard guard(pool.lock);
    for (void* plex = pool.plexChain; plex != nullptr; plex = plexNext(plex)) {
      ++*blocks;
      uint64_t busy = 0;
      const uint64_t used = usedElements(pool, plex);
      for (uint64_t i = 0; i < used; ++i) {
        // An element without kOnFreeList counts as handed out; a CPlex with at least one such
        // element counts as busy.
        if (!(markOf(elementAt(plex, pool.elementSize, i)) & kOnFreeList)) ++busy;
      }
      if (busy > 0) ++*busyBlocks;
      *handedOut += busy;
    }
  }
  *plexBytes = pool.elementSize * pool.elementsPerPlex + kPlexHeaderBytes;
}

void setProcessClockForTests(uint64_t (*clock)()) {
  gProcessClockOverride = clock;
}
int cleanupResumePosition() {
  return gCleanupResumePosition;
}

uint64_t processClockMs() {
  if (gProcessClockOverride != nullptr) return gProcessClockOverride();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds on the monotonic clock, so changes to the wall clock do not move deadlines.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace qv::core

extern "C" QV_EXPORT StatusCode QV_Cleanup_Memory(int seconds) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (seconds < 0) return QV_VALUE_OUT_OF_RANGE;
  {
    qv::core::LockGuard guard(S.cleanupSemaphore);
    // A second concurrent call does nothing and still reports normal completion.
    if (gCleanupRunning) return QV_NORMAL_COMPLETION;
    gCleanupRunning = 1;
  }
  // A resume position at or past the last pool starts over from the first.
  if (gCleanupResumePosition >= kPoolCount - 1) gCleanupResumePosition = 0;
  const uint64_t start = qv::core::processClockMs();
  const uint64_t budgetMs = static_cast<uint64_t>(seconds) * 1000u;
  // Zero seconds means no limit: a deadline of 0 is never checked. Otherwise, for example, 2
  // seconds give a deadline of start + 2000 ms.
  const uint64_t deadline = seconds == 0 ? 0 : start + budgetMs;
  uint64_t freed = 0;
  bool completed = true;
  while (gCleanupResumePosition < kPoolCount) {
    if (CleanupEmptyBlocks(&S.pools[gCleanupResumePosition], deadline, &freed) !=
        QV_NORMAL_COMPLETION) {
      completed = false;
      // The position is not advanced, so the next call starts with this same pool.
      break;
    }
    if (seconds != 0 && qv::core::processClockMs() - start > budgetMs) {
      QVlog(QV_LOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(freed));
      completed = false;
      break;
    }
    ++gCleanupResumePosition;
  }
  // The sync-object pool, carriers, arena chunks and pages are released only when every pool was
  // walked in this call without the budget running out.
  if (completed) {
    QVI_FreeSyncObjectPool();
    freed += releaseKeptCarriers();
    freed += qv::core::releaseKeptArenaChunks();
    freed += qv::core::releaseEmptyArenaPages();
    // The kept chunks, carriers and pages went back: freed memory may be
    // kept again.
    endShortOfMemory();
  }
  {
    qv::core::LockGuard guard(S.cleanupSemaphore);
    gCleanupRunning = 0;
  }
  QVlog(QV_LOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(freed));
  // Normal completion is returned even when the budget stopped the walk early.
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
