// Each thread's cache of free pool elements: the front through which every
// pool element is handed out and given back.
//
// Each thread keeps a few free elements of every pool it uses, so that most
// gets and frees take no lock and a thread keeps reusing its own memory.
// Elements move between a cache and its pool half a cache at a time, and the
// pool's lock is held for a few pointer moves only: a thread links the
// elements it gives back into one batch before it takes the lock, and an
// empty cache takes one batch whole, or a run of elements of the pool's
// fresh CPlex that nobody has touched yet (a new CPlex is made without the
// lock).  Cached elements, in a thread's cache or in one of the pool's
// batches, are marked free and in a cache: the reports count them as free,
// and cleanup spreads the pool's batches on its free list, takes back the
// calling thread's cache and keeps the CPlex of elements other threads still
// cache until they give them back (when they end).
//
// A thread's cache (about 100 KiB for all the pools) is mapped when the
// thread first uses a pool and reached through one thread-local pointer, so
// that the library's thread-local storage stays a few words per thread
// (threads that never use the library pay nothing, and the library can be
// loaded with dlopen).  When its thread ends (a thread-specific key's
// destructor) its elements go back to their pools and the emptied cache is
// kept, a few at most, for the next thread: a program that starts a thread
// per task (an acceptor's thread per association) then pays neither the
// mapping's page faults nor the unmapping, which stops every other thread
// of the process to flush its TLB.  Caches, kept ones too, go back to the
// system when the pools are built or freed.
#include "core/thread_caches.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "core/failing_allocations.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/memory_internal.h"
#include "core/object_arena.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/thread_exits.h"
#include "qv3msg.h"

using qv::core::kPoolCount;
using qv::core::S;
using namespace qv::core::memory;

namespace {

constexpr int kCacheCapacity = 256;
constexpr uint64_t kCacheBytes = 64 * 1024;  // at most, per pool and thread
// CPlex blocks made at once for one refill, at most.
constexpr uint64_t kPlexesPerRefill = 64;

// A thread's cached elements of one pool: a stack, and the rest of the
// batch it took last (handed out from its head, so that taking a batch
// touches none of its elements).
struct CacheSlot {
  int count;
  PoolElementHeader* elements[kCacheCapacity];
  PoolElementHeader* chain;
};

struct ThreadPoolCache {
  CacheSlot slots[kPoolCount];
  // Every cache, under gCachesLock.
  ThreadPoolCache* previous;
  ThreadPoolCache* next;
};

// The calling thread's cache and the generation it was made in.  The
// generation moves on whenever the pools are built or freed, which frees
// every cache: a thread whose generation is behind has none, and never
// touches the one it had.
struct CacheHandle {
  ThreadPoolCache* cache;
  uint64_t generation;
};
thread_local CacheHandle tHandle = {nullptr, 0};

std::atomic<uint64_t> gPoolGeneration{1};
std::mutex gCachesLock;
ThreadPoolCache* gCaches = nullptr;  // newest first
int gCacheCount = 0;
// Emptied caches of ended threads, chained through `next`, for new threads.
constexpr int kKeptCachesMax = 16;
ThreadPoolCache* gKeptCaches = nullptr;
int gKeptCacheCount = 0;
pthread_key_t gThreadEndKey;
pthread_once_t gThreadEndKeyOnce = PTHREAD_ONCE_INIT;
bool gThreadEndKeyMade = false;

void returnToPool(PoolBlock* pool, CacheSlot& slot, int count);
void returnChain(PoolBlock* pool, CacheSlot& slot);

void unlinkCache(ThreadPoolCache* cache) {
  if (cache->previous != nullptr) cache->previous->next = cache->next;
  if (cache->next != nullptr) cache->next->previous = cache->previous;
  if (gCaches == cache) gCaches = cache->next;
  --gCacheCount;
}

void unmapCache(ThreadPoolCache* cache) {
  unpoisonBytes(cache, sizeof(ThreadPoolCache));
  munmap(cache, sizeof(ThreadPoolCache));
}

// Unmaps every cache of a list taken out of the shared lists.
void unmapCaches(ThreadPoolCache* list) {
  while (list != nullptr) {
    ThreadPoolCache* next = list->next;
    unmapCache(list);
    list = next;
  }
}

// Keeps an emptied cache for the next thread, or gives it back to the
// system when enough are kept; gCachesLock is held.
void keepOrUnmapCache(ThreadPoolCache* cache) {
  if (gKeptCacheCount >= kKeptCachesMax) {
    unmapCache(cache);
    return;
  }
  cache->previous = nullptr;
  cache->next = gKeptCaches;
  gKeptCaches = cache;
  ++gKeptCacheCount;
}

// A kept cache (every slot empty), or NULL; gCachesLock is held.
ThreadPoolCache* takeKeptCache() {
  ThreadPoolCache* cache = gKeptCaches;
  if (cache == nullptr) return nullptr;
  gKeptCaches = cache->next;
  --gKeptCacheCount;
  cache->next = nullptr;
  return cache;
}

// A thread ends: its cached elements go back to their pools, unless the
// pools were freed since the cache was made (the cache is gone with them).
void onThreadEnd(void*) {
  const qv::core::ThreadExitWork exitWork;  // a fork waits for it
  std::lock_guard<std::mutex> guard(gCachesLock);
  ThreadPoolCache* cache = tHandle.cache;
  if (cache != nullptr && tHandle.generation == gPoolGeneration.load(std::memory_order_acquire)) {
    for (int p = 0; p < kPoolCount; ++p) {
      if (cache->slots[p].count > 0)
        returnToPool(&S.pools[p], cache->slots[p], cache->slots[p].count);
      returnChain(&S.pools[p], cache->slots[p]);
    }
    unlinkCache(cache);
    keepOrUnmapCache(cache);
  }
  tHandle = {nullptr, 0};
}

void makeThreadEndKey() {
  gThreadEndKeyMade = pthread_key_create(&gThreadEndKey, onThreadEnd) == 0;
}

// Makes the calling thread's cache for generation `now`; NULL when no
// memory or key can be had (the thread then works without a cache).
[[gnu::noinline, gnu::cold]] ThreadPoolCache* makeCache(uint64_t now) {
  pthread_once(&gThreadEndKeyOnce, makeThreadEndKey);
  if (!gThreadEndKeyMade) return nullptr;
  ThreadPoolCache* cache = nullptr;
  {
    std::lock_guard<std::mutex> guard(gCachesLock);
    if (gPoolGeneration.load(std::memory_order_acquire) == now) cache = takeKeptCache();
  }
  if (cache == nullptr) {
    // Zero pages: only the slots of the pools the thread uses are touched.
    void* mapping = mmap(nullptr, sizeof(ThreadPoolCache), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    unpoisonBytes(mapping, sizeof(ThreadPoolCache));  // the place may have held poisoned memory
    cache = static_cast<ThreadPoolCache*>(mapping);
  }
  {
    std::lock_guard<std::mutex> guard(gCachesLock);
    if (gPoolGeneration.load(std::memory_order_acquire) != now) {
      unmapCache(cache);
      return nullptr;
    }
    cache->previous = nullptr;
    cache->next = gCaches;
    if (gCaches != nullptr) gCaches->previous = cache;
    gCaches = cache;
    ++gCacheCount;
    tHandle = {cache, now};
  }
  // Any non-NULL value makes the key's destructor run when the thread ends.
  if (pthread_setspecific(gThreadEndKey, cache) != 0) {
    std::lock_guard<std::mutex> guard(gCachesLock);
    if (tHandle.generation == gPoolGeneration.load(std::memory_order_acquire)) {
      unlinkCache(cache);
      unmapCache(cache);
    }
    tHandle = {nullptr, 0};
    return nullptr;
  }
  return cache;
}

// The slot of `pool` in the calling thread's cache, or NULL for a pool
// outside the state record or a thread without a cache.
[[gnu::always_inline]] inline CacheSlot* slotOf(const PoolBlock* pool) {
  const std::ptrdiff_t index = pool - S.pools;
  if (index < 0 || index >= kPoolCount) return nullptr;
  const uint64_t now = gPoolGeneration.load(std::memory_order_acquire);
  ThreadPoolCache* cache = tHandle.generation == now ? tHandle.cache : makeCache(now);
  return cache != nullptr ? &cache->slots[index] : nullptr;
}

// Elements a thread may cache for a pool whose element size is fixed.
int cacheCapacity(uint64_t elementSize) {
  const uint64_t byBytes = kCacheBytes / elementSize;
  return byBytes < kCacheCapacity ? static_cast<int>(byBytes) : kCacheCapacity;
}

void pushBatch(PoolBlock* pool, PoolElementHeader* head) {
  setMark(head, markOf(head) | kDirty);
  std::memcpy(payloadOf(head), &pool->batches, sizeof(pool->batches));
  pool->batches = head;
}

// Gives the oldest `count` elements of the slot back to the pool as one batch.
void returnToPool(PoolBlock* pool, CacheSlot& slot, int count) {
  if (count <= 0) return;
  for (int i = 0; i + 1 < count; ++i) slot.elements[i]->link = slot.elements[i + 1];
  slot.elements[count - 1]->link = nullptr;
  {
    qv::core::LockGuard guard(pool->lock);
    pushBatch(pool, slot.elements[0]);
  }
  slot.count -= count;
  std::memmove(slot.elements, slot.elements + count,
               static_cast<std::size_t>(slot.count) * sizeof(slot.elements[0]));
}

// Gives the rest of the slot's batch back to the pool.
void returnChain(PoolBlock* pool, CacheSlot& slot) {
  if (slot.chain == nullptr) return;
  qv::core::LockGuard guard(pool->lock);
  pushBatch(pool, slot.chain);
  slot.chain = nullptr;
}

// Unlinks the first element of the free list; the pool's lock is held.
PoolElementHeader* popFree(PoolBlock* pool) {
  PoolElementHeader* element = pool->freeList;
  pool->freeList = element->link;
  element->link = nullptr;
  return element;
}

// Elements of `plex` from `first` to before `last`, never used, into the slot.
// A CPlex is not cleared when made: each element is as it came from the
// heap, and is zeroed when handed out.
void cacheFresh(CacheSlot* slot, void* plex, uint64_t elementSize, uint64_t first, uint64_t last) {
  for (uint64_t i = last; i-- > first;) {
    PoolElementHeader* element = elementAt(plex, elementSize, i);
    element->link = nullptr;
    setMark(element, kOnFreeList | kInThreadCache | kDirty);
    slot->elements[slot->count++] = element;
  }
}

// The one never-used element of `plex` at `index`, for a caller that takes
// a single element.
PoolElementHeader* freshElement(void* plex, uint64_t elementSize, uint64_t index) {
  PoolElementHeader* element = elementAt(plex, elementSize, index);
  element->link = nullptr;
  setMark(element, kDirty);
  return element;
}

// Batches of never-used elements, chained as thread caches give them back
// (see pushBatch): `first` leads, `last` is the last batch's head.
struct Batches {
  PoolElementHeader* first = nullptr;
  PoolElementHeader* last = nullptr;
};

// Chains the elements of `plex` from `first` to before `last` into batches
// of up to `batchSize`; the caller links the result into the pool.
Batches chainIntoBatches(void* plex, uint64_t elementSize, uint64_t first, uint64_t last,
                         int batchSize) {
  Batches batches;
  for (uint64_t start = first; start < last; start += static_cast<uint64_t>(batchSize)) {
    const uint64_t end = std::min(last, start + static_cast<uint64_t>(batchSize));
    PoolElementHeader* head = elementAt(plex, elementSize, start);
    for (uint64_t i = start; i < end; ++i) {
      PoolElementHeader* element = elementAt(plex, elementSize, i);
      setMark(element, kOnFreeList | kInThreadCache | kDirty);
      element->link = i + 1 < end ? elementAt(plex, elementSize, i + 1) : nullptr;
    }
    // The head's first payload word links the batches.
    if (batches.last != nullptr) {
      std::memcpy(payloadOf(batches.last), &head, sizeof(head));
    } else {
      batches.first = head;
    }
    batches.last = head;
  }
  return batches;
}

// What one refill took under the pool's lock.
struct Taken {
  uint64_t size = 0;                   // the pool's element size
  bool toSlot = false;                 // into the slot; else one element through `single`
  int wanted = 0;                      // elements asked for
  int count = 0;                       // elements in the slot or `single` so far
  PoolElementHeader* batch = nullptr;  // a whole batch for the slot
  void* plex = nullptr;                // a run of the fresh CPlex
  uint64_t first = 0, last = 0;
};

// Takes, under the pool's lock, a batch, free elements, or a run of the
// fresh CPlex; false when the request is refused.
bool takeUnderLock(PoolBlock* pool, CacheSlot* slot, uint64_t elementSize, std::size_t payloadBytes,
                   PoolElementHeader** single, Taken* taken) {
  qv::core::LockGuard guard(pool->lock);
  if (pool->initialised && elementSize > pool->elementSize) {
    // A pool serves one element size; a larger request is our own bug.
    QVlog(QV_LOG_ERROR, "Invalid %s request of %lu bytes", QVI_PoolName(pool),
          static_cast<unsigned long>(payloadBytes));
    return false;
  }
  if (!pool->initialised) {
    // The first request fixes the size of every CPlex of the pool.
    pool->elementSize = elementSize;
    pool->initialised = 1;
  }
  taken->size = pool->elementSize;
  const int capacity = slot != nullptr ? cacheCapacity(pool->elementSize) : 0;
  taken->toSlot = capacity >= 2;
  taken->wanted = taken->toSlot ? capacity / 2 : 1;
  if (pool->batches != nullptr) {
    PoolElementHeader* head = pool->batches;
    pool->batches = nextBatch(head);
    if (taken->toSlot) {
      taken->batch = head;
      return true;
    }
    // Only one element is wanted: the rest of the batch stays a batch.
    if (head->link != nullptr) pushBatch(pool, head->link);
    head->link = nullptr;
    *single = head;
    taken->count = 1;
    return true;
  }
  if (!taken->toSlot && pool->freeList != nullptr) {
    *single = popFree(pool);
    taken->count = 1;
    return true;
  }
  // The slot is a stack: the free list's first element ends on top.
  PoolElementHeader* popped[kCacheCapacity / 2];
  int count = 0;
  while (count < taken->wanted && pool->freeList != nullptr) popped[count++] = popFree(pool);
  for (int i = count; i-- > 0;) {
    setMark(popped[i], markOf(popped[i]) | kInThreadCache);
    slot->elements[slot->count++] = popped[i];
  }
  taken->count = count;
  if (count < taken->wanted && pool->freshPlex != nullptr &&
      pool->freshNext < pool->elementsPerPlex) {
    const uint64_t room = pool->elementsPerPlex - pool->freshNext;
    const uint64_t more = static_cast<uint64_t>(taken->wanted - count);
    taken->plex = pool->freshPlex;
    taken->first = pool->freshNext;
    taken->last = taken->first + (room < more ? room : more);
    pool->freshNext = taken->last;
  }
  return true;
}

// Makes CPlex blocks for the elements still wanted, without the pool's
// lock, puts them in the slot (or `single`), and links the blocks in: the
// last one becomes the pool's fresh CPlex when the pool has none with room.
// False when the heap is exhausted.
bool takeNewPlexes(PoolBlock* pool, CacheSlot* slot, PoolElementHeader** single, Taken* taken) {
  const uint64_t perPlex = pool->elementsPerPlex;
  const uint64_t bytes = perPlex * taken->size + kPlexHeaderBytes;
  const uint64_t wanted = static_cast<uint64_t>(taken->wanted - taken->count);
  uint64_t plexes = (wanted + perPlex - 1) / perPlex;
  if (plexes > kPlexesPerRefill) plexes = kPlexesPerRefill;
  void* newest = nullptr;
  void* oldest = nullptr;
  uint64_t usedOfNewest = 0;
  for (uint64_t p = 0; p < plexes; ++p) {
    // Not cleared: only the elements handed out are (and only their pages
    // are touched), instead of the whole CPlex at once.
    void* plex = QVI_NewPlex(bytes);
    if (plex == nullptr) break;
    const uint64_t still = static_cast<uint64_t>(taken->wanted - taken->count);
    const uint64_t use = still < perPlex ? still : perPlex;
    if (taken->toSlot) {
      cacheFresh(slot, plex, taken->size, 0, use);
    } else {
      *single = freshElement(plex, taken->size, 0);
    }
    taken->count += static_cast<int>(use);
    plexNext(plex) = newest;
    if (oldest == nullptr) oldest = plex;
    newest = plex;
    usedOfNewest = use;
  }
  if (newest == nullptr) return false;
  {
    qv::core::LockGuard guard(pool->lock);
    plexNext(oldest) = pool->plexChain;
    pool->plexChain = newest;
    if (usedOfNewest == perPlex) return true;
    if (pool->freshPlex == nullptr || pool->freshNext == perPlex) {
      pool->freshPlex = newest;
      pool->freshNext = usedOfNewest;
      return true;
    }
  }
  // Another thread made a fresh CPlex meanwhile: the rest of this one goes
  // to the pool as batches, chained before the lock is taken again (the
  // first touch of fresh memory may fault).
  const int batchSize = taken->wanted > 0 ? taken->wanted : 1;
  Batches rest = chainIntoBatches(newest, taken->size, usedOfNewest, perPlex, batchSize);
  qv::core::LockGuard guard(pool->lock);
  std::memcpy(payloadOf(rest.last), &pool->batches, sizeof(pool->batches));
  pool->batches = rest.first;
  return true;
}

// Fills an empty slot with up to half a cache of free elements and returns
// the pool's element size, or 0 when the request is refused or (with
// *heapExhausted set) the heap has no room for a new CPlex.  With no room
// to cache, the one element taken is returned through `single`.
uint64_t refillOnce(PoolBlock* pool, CacheSlot* slot, uint64_t elementSize,
                    std::size_t payloadBytes, PoolElementHeader** single, bool* heapExhausted) {
  Taken taken;
  if (!takeUnderLock(pool, slot, elementSize, payloadBytes, single, &taken)) return 0;
  if (taken.batch != nullptr) {
    slot->chain = taken.batch;
    return taken.size;
  }
  if (taken.plex != nullptr) {
    if (taken.toSlot) {
      cacheFresh(slot, taken.plex, taken.size, taken.first, taken.last);
    } else {
      *single = freshElement(taken.plex, taken.size, taken.first);
    }
    return taken.size;
  }
  if (taken.count > 0) return taken.size;
  if (takeNewPlexes(pool, slot, single, &taken)) return taken.size;
  *heapExhausted = true;
  return 0;
}

// The heap had no room for a new CPlex: what the library keeps goes back,
// and the pool is asked once more (other threads may have given elements
// back meanwhile, or emptied CPlex blocks for the heap to reuse).
[[gnu::noinline, gnu::cold]] uint64_t refillAfterGivingBack(PoolBlock* pool, CacheSlot* slot,
                                                            uint64_t elementSize,
                                                            std::size_t payloadBytes,
                                                            PoolElementHeader** single) {
  giveBackSpareMemory();
  bool heapExhausted = false;
  const uint64_t size = refillOnce(pool, slot, elementSize, payloadBytes, single, &heapExhausted);
  if (heapExhausted) {
    std::fputs("\n\nOut of Memory!\n", stdout);
    logOutOfMemoryOnce("OUT OF MEMORY!", 0);
    noteAllocationFailed();
  }
  return size;
}

uint64_t refill(PoolBlock* pool, CacheSlot* slot, uint64_t elementSize, std::size_t payloadBytes,
                PoolElementHeader** single) {
  bool heapExhausted = false;
  const uint64_t size = refillOnce(pool, slot, elementSize, payloadBytes, single, &heapExhausted);
  if (!heapExhausted) return size;
  return refillAfterGivingBack(pool, slot, elementSize, payloadBytes, single);
}

}  // namespace

namespace qv::core::memory {

PoolElementHeader* nextBatch(PoolElementHeader* head) {
  PoolElementHeader* next = nullptr;
  std::memcpy(&next, payloadOf(head), sizeof(next));
  return next;
}

void* takeElement(PoolBlock* pool, std::size_t payloadBytes, std::size_t zeroBytes) {
  // Elements sit back to back in a plex, so each is rounded up to keep the
  // next one's header (and any payload of pointers) aligned.
  constexpr uint64_t kAlign = alignof(std::max_align_t);
  const uint64_t elementSize = (payloadBytes + kElementHeaderBytes + kAlign - 1) / kAlign * kAlign;
  if (qv::core::allocationFailsForTests()) return nullptr;
  if (PoolElementHeader* cut = takeArenaElement(elementSize, zeroBytes)) return payloadOf(cut);
  CacheSlot* slot = slotOf(pool);
  PoolElementHeader* element = nullptr;
  if (slot != nullptr && (slot->count > 0 || slot->chain != nullptr)) {
    // Filled by this thread under the pool's lock: the element size is settled.
    if (elementSize > pool->elementSize) {
      QVlog(QV_LOG_ERROR, "Invalid %s request of %lu bytes", QVI_PoolName(pool),
            static_cast<unsigned long>(payloadBytes));
      return nullptr;
    }
  } else if (refill(pool, slot, elementSize, payloadBytes, &element) == 0) {
    return nullptr;
  }
  if (element == nullptr && slot->count > 0) {
    element = slot->elements[--slot->count];
  } else if (element == nullptr) {
    element = slot->chain;
    slot->chain = element->link;
    element->link = nullptr;
  }
  const uint64_t mark = markOf(element);
  setMark(element, 0);
  void* payload = payloadOf(element);
  if (mark & kDirty) std::memset(payload, 0, zeroBytes);
  return payload;
}

void giveElement(PoolBlock* pool, void* payload) {
  PoolElementHeader* element = headerOf(payload);
  if (markOf(element) & kOnFreeList) {
    QVlog(QV_LOG_ERROR, "Invalid %s free", QVI_PoolName(pool));
    return;
  }
  if (markOf(element) & kArenaElement) {
    giveArenaElement(element);
    return;
  }
  CacheSlot* slot = slotOf(pool);
  // The element came from this pool, so its element size is settled.
  const int capacity = slot != nullptr ? cacheCapacity(pool->elementSize) : 0;
  if (capacity < 2) {
    setMark(element, kDirty);
    qv::core::LockGuard guard(pool->lock);
    pushFree(pool, element);
    return;
  }
  if (slot->count >= capacity) returnToPool(pool, *slot, capacity / 2);
  setMark(element, kOnFreeList | kInThreadCache | kDirty);
  slot->elements[slot->count++] = element;
}

void returnCachedElements(PoolBlock* pool) {
  CacheSlot* slot = slotOf(pool);
  if (slot == nullptr) return;
  if (slot->count > 0) returnToPool(pool, *slot, slot->count);
  returnChain(pool, *slot);
}

}  // namespace qv::core::memory

namespace qv::core {

void forgetThreadCaches() {
  ThreadPoolCache* lists[2] = {nullptr, nullptr};
  {
    std::lock_guard<std::mutex> guard(gCachesLock);
    gPoolGeneration.fetch_add(1, std::memory_order_acq_rel);
    lists[0] = gCaches;
    lists[1] = gKeptCaches;
    gCaches = nullptr;
    gCacheCount = 0;
    gKeptCaches = nullptr;
    gKeptCacheCount = 0;
  }
  for (ThreadPoolCache* caches : lists) unmapCaches(caches);
}

void releaseKeptThreadCaches() {
  ThreadPoolCache* kept = nullptr;
  {
    std::lock_guard<std::mutex> guard(gCachesLock);
    kept = gKeptCaches;
    gKeptCaches = nullptr;
    gKeptCacheCount = 0;
  }
  unmapCaches(kept);
}

int threadCacheCount() {
  std::lock_guard<std::mutex> guard(gCachesLock);
  return gCacheCount;
}

}  // namespace qv::core

void QVI_PoolGet(PoolBlock* pool, void** out, std::size_t payloadBytes) {
  *out = nullptr;
  if (S.heapBypass) {
    *out = QVI_DirectAlloc(payloadBytes);
    return;
  }
  *out = takeElement(pool, payloadBytes, payloadBytes);
}

void QVI_PoolFree(PoolBlock* pool, void* payload) {
  if (pool == nullptr || payload == nullptr) return;
  if (S.heapBypass) {
    QVI_DirectFree(payload);
    return;
  }
  giveElement(pool, payload);
}
