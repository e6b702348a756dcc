// The recycled store of SyncObject locks.
#include "core/sync.h"

#include <atomic>

#include "core/failing_allocations.h"
#include "core/memory.h"
#include "core/thread_exits.h"

namespace {

// The store: handed-out records, idle records, and the guard over both lists.
// The guard is a static record, initialised on first use.
SyncObject* gInUse = nullptr;
SyncObject* gIdle = nullptr;
SyncObject* gGuard = nullptr;
SyncObject gGuardRecord;
pthread_mutex_t gGuardCreation = PTHREAD_MUTEX_INITIALIZER;

// Records handed out when the heap has none left.  The store is empty
// whenever the state is built (release destroys every record, and a
// destroyed reserve record comes back here), so the state's own locks,
// fewer than the reserve, always have records: only the locks of objects
// made on a full heap can be refused.
constexpr int kReserveRecords = kSyncReserveRecords;
SyncObject gReserve[kReserveRecords];
bool gReserveTaken[kReserveRecords];
pthread_mutex_t gReserveLock = PTHREAD_MUTEX_INITIALIZER;

void initialiseRecursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

bool isReserveRecord(const SyncObject* record) {
  return record >= gReserve && record < gReserve + kReserveRecords;
}

SyncObject* takeReserveRecord() {
  SyncObject* record = nullptr;
  pthread_mutex_lock(&gReserveLock);
  for (int i = 0; i < kReserveRecords && record == nullptr; ++i) {
    if (gReserveTaken[i]) continue;
    gReserveTaken[i] = true;
    record = &gReserve[i];
  }
  pthread_mutex_unlock(&gReserveLock);
  return record;
}

// A new record, or NULL when neither the heap nor the reserve has one.
SyncObject* newLockRecord() {
  auto* record = static_cast<SyncObject*>(QVI_TrackedCalloc(sizeof(SyncObject)));
  if (record == nullptr) record = takeReserveRecord();
  if (record == nullptr) return nullptr;
  initialiseRecursive(&record->mutex);
  return record;
}

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

// A recycled record is a new lock to the thread checker: without this, an
// object's lock reused for another object would carry the old object's lock
// order, and parent-before-item orders of different objects would look like
// inversions.
void forgetLockHistory([[maybe_unused]] SyncObject* record) {
#ifdef QV_THREAD_SANITIZER
  pthread_mutex_destroy(&record->mutex);
  initialiseRecursive(&record->mutex);
#endif
}

void destroyLockRecord(SyncObject* record) {
  pthread_mutex_destroy(&record->mutex);
  if (!isReserveRecord(record)) {
    QVI_TrackedFree(record);
    return;
  }
  *record = SyncObject{};
  pthread_mutex_lock(&gReserveLock);
  gReserveTaken[record - gReserve] = false;
  pthread_mutex_unlock(&gReserveLock);
}

// The store's guard, made on first use.  Once made it is read without
// gGuardCreation: refills and spills of every thread take the guard, and a
// second lock around each of them would be a second shared line.
SyncObject* guard() {
  SyncObject* made = std::atomic_ref<SyncObject*>(gGuard).load(std::memory_order_acquire);
  if (made != nullptr) return made;
  pthread_mutex_lock(&gGuardCreation);
  if (gGuard == nullptr) {
    initialiseRecursive(&gGuardRecord.mutex);
    std::atomic_ref<SyncObject*>(gGuard).store(&gGuardRecord, std::memory_order_release);
  }
  SyncObject* result = gGuard;
  pthread_mutex_unlock(&gGuardCreation);
  return result;
}

void destroyChain(SyncObject* chain) {
  while (chain != nullptr) {
    SyncObject* next = chain->next;
    destroyLockRecord(chain);
    chain = next;
  }
}

// Each thread keeps a few records for the objects it makes and frees, so
// that an item's lock costs no hold of the store's guard.  Cached records
// stay on the in-use list (the store still destroys them at release) and are
// counted as idle.  A full cache gives half of itself to the store as one
// batch, chained before the guard is taken, and an empty cache takes a batch
// whole: the guard is held for a few pointer moves.  Batched records stay on
// the in-use list too, counted idle; a thread that ends puts its records on
// the idle list.
constexpr int kLockCacheCapacity = 256;
constexpr int kLockBatch = kLockCacheCapacity / 2;

// The batches given back by full caches, newest first, and the records in
// them; under the guard.
SyncObject* gBatches = nullptr;
int gBatchedCount = 0;

// Moves on when the store is destroyed: a cache filled before holds
// records that are gone.
std::atomic<uint64_t> gStoreGeneration{1};

struct ThreadLockCache;
// Every thread's cache, under gGuardCreation.
ThreadLockCache* gCaches = nullptr;
// The calling thread's cache once it is on that list.
constinit thread_local ThreadLockCache* tListedCache = nullptr;

// Moves a record from the in-use list to the idle list; the guard is held.
void makeIdle(SyncObject* lock) {
  if (lock->previous != nullptr) {
    lock->previous->next = lock->next;
  } else if (gInUse == lock) {
    gInUse = lock->next;
  }
  if (lock->next != nullptr) lock->next->previous = lock->previous;
  lock->previous = nullptr;
  lock->next = gIdle;
  if (gIdle != nullptr) gIdle->previous = lock;
  gIdle = lock;
}

// Moves the records of every batch to the idle list; the guard is held.
void idleBatches() {
  for (SyncObject* head = gBatches; head != nullptr;) {
    SyncObject* next = head->nextBatch;
    for (SyncObject* lock = head; lock != nullptr;) {
      SyncObject* following = lock->batchNext;
      makeIdle(lock);
      lock = following;
    }
    head = next;
  }
  gBatches = nullptr;
  gBatchedCount = 0;
}

// Links a record at the head of the in-use list; the guard is held.
void linkInUse(SyncObject* record) {
  record->previous = nullptr;
  record->next = gInUse;
  if (gInUse != nullptr) gInUse->previous = record;
  gInUse = record;
}

// Moves an idle record onto the in-use list, or returns NULL when there is
// none; the guard is held.
SyncObject* takeIdle() {
  SyncObject* record = gIdle;
  if (record == nullptr) return nullptr;
  gIdle = record->next;
  if (gIdle != nullptr) gIdle->previous = nullptr;
  linkInUse(record);
  return record;
}

struct ThreadLockCache {
  // Both read by syncStoreCounts from other threads.
  std::atomic<uint64_t> generation{0};
  std::atomic<int> count{0};
  SyncObject* records[kLockCacheCapacity] = {};
  ThreadLockCache* nextCache = nullptr;
  bool registered = false;

  ~ThreadLockCache() {
    const qv::core::ThreadExitWork exitWork;  // a fork waits for it
    pthread_mutex_lock(&gGuardCreation);
    if (registered) {
      for (ThreadLockCache** link = &gCaches; *link != nullptr; link = &(*link)->nextCache) {
        if (*link == this) {
          *link = nextCache;
          break;
        }
      }
      tListedCache = nullptr;
    }
    if (gGuard != nullptr && generation.load(std::memory_order_relaxed) ==
                                 gStoreGeneration.load(std::memory_order_acquire)) {
      pthread_mutex_lock(&gGuard->mutex);
      const int cached = count.load(std::memory_order_relaxed);
      for (int i = 0; i < cached; ++i) makeIdle(records[i]);
      pthread_mutex_unlock(&gGuard->mutex);
    }
    count.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&gGuardCreation);
  }

  // Drops records of a destroyed store; the records themselves are gone.
  void settle() {
    const uint64_t now = gStoreGeneration.load(std::memory_order_acquire);
    if (generation.load(std::memory_order_relaxed) != now) {
      count.store(0, std::memory_order_relaxed);
      generation.store(now, std::memory_order_relaxed);
    }
  }

  // Fills the empty cache with a batch, or half a cache of records.
  void refill() {
    if (!registered) {
      pthread_mutex_lock(&gGuardCreation);
      nextCache = gCaches;
      gCaches = this;
      registered = true;
      tListedCache = this;
      pthread_mutex_unlock(&gGuardCreation);
    }
    SyncObject* store = guard();
    int filled = 0;  // the cache is empty
    SyncObject* batch = nullptr;
    pthread_mutex_lock(&store->mutex);
    if (gBatches != nullptr) {
      batch = gBatches;
      gBatches = batch->nextBatch;
      gBatchedCount -= kLockBatch;  // every batch is one spill
    } else {
      while (filled < kLockBatch) {
        SyncObject* record = takeIdle();
        if (record == nullptr) break;
        records[filled++] = record;
      }
    }
    pthread_mutex_unlock(&store->mutex);
    if (batch != nullptr) {
      // A batch is half a cache, put in the cache as it was given back.
      for (SyncObject* lock = batch; lock != nullptr; lock = lock->batchNext) {
        records[filled++] = lock;
      }
      count.store(filled, std::memory_order_relaxed);
      return;
    }
    if (filled == 0) {
      // No idle record: new ones are made without the guard (another
      // thread's locks wait for no heap call) and linked in under it; as
      // many as memory allows, none when it is exhausted.
      while (filled < kLockCacheCapacity / 2) {
        SyncObject* record = newLockRecord();
        if (record == nullptr) break;
        records[filled++] = record;
      }
      pthread_mutex_lock(&store->mutex);
      for (int i = 0; i < filled; ++i) linkInUse(records[i]);
      pthread_mutex_unlock(&store->mutex);
    }
    count.store(filled, std::memory_order_relaxed);
  }

  // Gives the oldest half of the full cache back to the store as one batch.
  void spill() {
    constexpr int kHalf = kLockBatch;
    for (int i = 0; i + 1 < kHalf; ++i) records[i]->batchNext = records[i + 1];
    records[kHalf - 1]->batchNext = nullptr;
    SyncObject* store = guard();
    pthread_mutex_lock(&store->mutex);
    records[0]->nextBatch = gBatches;
    gBatches = records[0];
    gBatchedCount += kHalf;
    pthread_mutex_unlock(&store->mutex);
    for (int i = kHalf; i < kLockCacheCapacity; ++i) records[i - kHalf] = records[i];
    count.store(kLockCacheCapacity - kHalf, std::memory_order_relaxed);
  }
};
thread_local ThreadLockCache tLocks;

}  // namespace

// Both reach the thread's cache once: each use of a thread-local object
// with a destructor goes through its access function.
SyncObject* QVI_GetSyncObject() {
  if (qv::core::allocationFailsForTests()) return nullptr;
  ThreadLockCache& cache = tLocks;
  cache.settle();
  if (cache.count.load(std::memory_order_relaxed) == 0) {
    cache.refill();
    if (cache.count.load(std::memory_order_relaxed) == 0) return nullptr;
  }
  const int count = cache.count.load(std::memory_order_relaxed) - 1;
  cache.count.store(count, std::memory_order_relaxed);
  return cache.records[count];
}

void QVI_ReleaseSyncObject(SyncObject* lock) {
  if (lock == nullptr) return;
  forgetLockHistory(lock);
  ThreadLockCache& cache = tLocks;
  cache.settle();
  if (cache.count.load(std::memory_order_relaxed) == kLockCacheCapacity) cache.spill();
  const int count = cache.count.load(std::memory_order_relaxed);
  cache.records[count] = lock;
  cache.count.store(count + 1, std::memory_order_relaxed);
}

void QVI_FreeAllSyncObjects() {
  pthread_mutex_lock(&gGuardCreation);
  SyncObject* store = gGuard;
  std::atomic_ref<SyncObject*>(gGuard).store(nullptr, std::memory_order_release);
  gStoreGeneration.fetch_add(1, std::memory_order_acq_rel);
  pthread_mutex_unlock(&gGuardCreation);
  if (store == nullptr) return;
  pthread_mutex_lock(&store->mutex);
  SyncObject* inUse = gInUse;
  SyncObject* idle = gIdle;
  gInUse = nullptr;
  gIdle = nullptr;
  gBatches = nullptr;  // their records are on the in-use list
  gBatchedCount = 0;
  pthread_mutex_unlock(&store->mutex);
  destroyChain(inUse);
  destroyChain(idle);
  pthread_mutex_destroy(&store->mutex);
}

void QVI_FreeSyncObjectPool() {
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
  idleBatches();
  SyncObject* idle = gIdle;
  gIdle = nullptr;
  pthread_mutex_unlock(&store->mutex);
  destroyChain(idle);
}

void QVI_EnterSemaphore(SyncObject* lock) {
  pthread_mutex_lock(&lock->mutex);
}

bool QVI_TryEnterSemaphore(SyncObject* lock) {
  return pthread_mutex_trylock(&lock->mutex) == 0;
}

void QVI_LeaveSemaphore(SyncObject* lock) {
  pthread_mutex_unlock(&lock->mutex);
}

namespace qv::core {

void forgetOtherThreadsLockCaches() {
  pthread_mutex_lock(&gGuardCreation);
  gCaches = tListedCache;
  if (gCaches != nullptr) gCaches->nextCache = nullptr;
  pthread_mutex_unlock(&gGuardCreation);
}

SyncStoreCounts syncStoreCounts() {
  SyncStoreCounts counts;
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
  for (SyncObject* r = gInUse; r != nullptr; r = r->next) ++counts.inUse;
  for (SyncObject* r = gIdle; r != nullptr; r = r->next) ++counts.idle;
  // Batched records are on the in-use list but idle.
  counts.inUse -= gBatchedCount;
  counts.idle += gBatchedCount;
  pthread_mutex_unlock(&store->mutex);
  // Records in threads' caches are on the in-use list but idle.
  const uint64_t now = gStoreGeneration.load(std::memory_order_acquire);
  pthread_mutex_lock(&gGuardCreation);
  for (ThreadLockCache* cache = gCaches; cache != nullptr; cache = cache->nextCache) {
    if (cache->generation.load(std::memory_order_relaxed) != now) continue;
    const int cached = cache->count.load(std::memory_order_relaxed);
    counts.inUse -= cached;
    counts.idle += cached;
  }
  pthread_mutex_unlock(&gGuardCreation);
  return counts;
}

}  // namespace qv::core
