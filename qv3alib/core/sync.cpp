// The recycled store of SyncObject locks.
#include "core/sync.h"

#include <cstdio>
#include <cstdlib>

#include "core/memory.h"

namespace {

// The store: handed-out records, idle records, and the guard over both lists.
// The guard is a plain record of the same shape, made on first use.
SyncObject* gInUse = nullptr;
SyncObject* gIdle = nullptr;
SyncObject* gGuard = nullptr;
pthread_mutex_t gGuardCreation = PTHREAD_MUTEX_INITIALIZER;

[[noreturn]] void dieWithoutLockMemory() {
  std::fputs("Failed to allocate memory for sync object", stdout);
  std::fflush(stdout);
  std::exit(55);
}

void initialiseRecursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

SyncObject* newLockRecord() {
  auto* record = static_cast<SyncObject*>(QVI_TrackedCalloc(sizeof(SyncObject)));
  if (record == nullptr) dieWithoutLockMemory();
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
  QVI_TrackedFree(record);
}

SyncObject* guard() {
  pthread_mutex_lock(&gGuardCreation);
  if (gGuard == nullptr) gGuard = newLockRecord();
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

}  // namespace

SyncObject* QVI_GetSyncObject() {
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
  SyncObject* record = gIdle;
  if (record != nullptr) {
    gIdle = record->next;
    if (gIdle != nullptr) gIdle->previous = nullptr;
  } else {
    record = newLockRecord();
  }
  record->previous = nullptr;
  record->next = gInUse;
  if (gInUse != nullptr) gInUse->previous = record;
  gInUse = record;
  pthread_mutex_unlock(&store->mutex);
  return record;
}

void QVI_ReleaseSyncObject(SyncObject* lock) {
  if (lock == nullptr) return;
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
  if (lock->previous != nullptr) {
    lock->previous->next = lock->next;
  } else if (gInUse == lock) {
    gInUse = lock->next;
  }
  if (lock->next != nullptr) lock->next->previous = lock->previous;
  forgetLockHistory(lock);
  lock->previous = nullptr;
  lock->next = gIdle;
  if (gIdle != nullptr) gIdle->previous = lock;
  gIdle = lock;
  pthread_mutex_unlock(&store->mutex);
}

void QVI_FreeAllSyncObjects() {
  pthread_mutex_lock(&gGuardCreation);
  SyncObject* store = gGuard;
  gGuard = nullptr;
  pthread_mutex_unlock(&gGuardCreation);
  if (store == nullptr) return;
  pthread_mutex_lock(&store->mutex);
  SyncObject* inUse = gInUse;
  SyncObject* idle = gIdle;
  gInUse = nullptr;
  gIdle = nullptr;
  pthread_mutex_unlock(&store->mutex);
  destroyChain(inUse);
  destroyChain(idle);
  destroyLockRecord(store);
}

void QVI_FreeSyncObjectPool() {
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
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

SyncStoreCounts syncStoreCounts() {
  SyncStoreCounts counts;
  SyncObject* store = guard();
  pthread_mutex_lock(&store->mutex);
  for (SyncObject* r = gInUse; r != nullptr; r = r->next) ++counts.inUse;
  for (SyncObject* r = gIdle; r != nullptr; r = r->next) ++counts.idle;
  pthread_mutex_unlock(&store->mutex);
  return counts;
}

}  // namespace qv::core
