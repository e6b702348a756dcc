// The library's locks: recursive mutexes kept in a recycled store.
//
// Every lock of the process state, of registered applications and of message
// objects is a SyncObject taken from one process-wide store.  Releasing a lock
// only moves its record to the thread's cache or the store's free list (the
// mutex stays initialised), and taking one needs no hold of the store's guard.
// Under ThreadSanitizer the mutex is made anew, so that the checker takes
// each owner's lock for a lock of its own.
#pragma once

#include <pthread.h>

struct SyncObject {
  pthread_mutex_t mutex;  // recursive: a thread holding it may take it again
  SyncObject* next;
  SyncObject* previous;
  SyncObject* batchNext;  // the next record of the idle batch it is in
  SyncObject* nextBatch;  // on a batch's first record: the next batch
};

// Takes a lock from the store (a recycled one when there is one), or NULL
// when memory for a lock record is exhausted: the owner being made fails
// with its no-memory status.  The state's own locks never fail (a reserve
// of records covers them).
SyncObject* QVI_GetSyncObject();
// How many records the reserve holds: more than the state's own locks.
constexpr int kSyncReserveRecords = 96;
// Returns a lock to the store.  The lock must not be held.  NULL is a no-op.
void QVI_ReleaseSyncObject(SyncObject* lock);
// Destroys every lock record of the store and the store's own guard
// (library release only, when no lock can be in use).
void QVI_FreeAllSyncObjects();
// Destroys the idle lock records of the free list.
void QVI_FreeSyncObjectPool();
void QVI_EnterSemaphore(SyncObject* lock);
// Takes the lock only when no other thread holds it; true when taken.
bool QVI_TryEnterSemaphore(SyncObject* lock);
void QVI_LeaveSemaphore(SyncObject* lock);

namespace qv::core {

// Holds a SyncObject for the lifetime of the guard.  A NULL lock is skipped.
class LockGuard {
 public:
  explicit LockGuard(SyncObject* lock) : lock_(lock) {
    if (lock_ != nullptr) QVI_EnterSemaphore(lock_);
  }
  ~LockGuard() {
    if (lock_ != nullptr) QVI_LeaveSemaphore(lock_);
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  SyncObject* lock_;
};

// In a child process, forked while no thread was inside the library:
// forgets the lock caches of the threads that did not come along (their
// records stay on the in-use list until release), whose memory the child's
// new threads get again.
void forgetOtherThreadsLockCaches();

// Counts of the store, for tests and reports.
struct SyncStoreCounts {
  int inUse = 0;
  int idle = 0;
};
SyncStoreCounts syncStoreCounts();

}  // namespace qv::core
