// The application, association and object identifier tables.
#include "core/identifiers.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "network/association_records.h"
#include "qv3msg.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

constexpr int kFirstApplicationId = 1000;
constexpr int kLastApplicationId = 31000;
constexpr int kFirstAssociationId = 10000;
constexpr int kLastAssociationId = 31000;
constexpr int kFirstObjectId = 100;
constexpr int kLastObjectId = 2147483547;
constexpr int kLastSessionCandidate = 0x7FFFFFF4;

// A bucket's head is written as a (relaxed) atomic, so that a walk may
// read it without the lock to pass over empty buckets.
void setHead(HashObj** bucket, HashObj* entry) {
  std::atomic_ref<HashObj*>(*bucket).store(entry, std::memory_order_relaxed);
}

bool bucketHolds(HashObj* bucket, int id) {
  for (HashObj* entry = bucket; entry != nullptr; entry = entry->next) {
    if (entry->id == id) return true;
  }
  return false;
}

// Finds the entry of `id` in the bucket and, when moveToFront, makes it the
// bucket's first entry.  The bucket's lock is held by the caller.
HashObj* findInBucket(HashObj** bucket, int id, bool moveToFront) {
  HashObj* previous = nullptr;
  for (HashObj* entry = *bucket; entry != nullptr; previous = entry, entry = entry->next) {
    if (entry->id != id) continue;
    if (moveToFront && previous != nullptr) {
      previous->next = entry->next;
      entry->next = *bucket;
      setHead(bucket, entry);
    }
    return entry;
  }
  return nullptr;
}

HashObj* findEntry(HashObj** table, int buckets, int id, bool moveToFront) {
  return findInBucket(&table[id % buckets], id, moveToFront);
}

// Unlinks the entry of `id` from the bucket and returns it (NULL when there
// is none), to be given back once the bucket's lock is left.
HashObj* takeFromBucket(HashObj** bucket, int id) {
  HashObj** link = bucket;
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  if (*link == nullptr) return nullptr;
  HashObj* entry = *link;
  if (link == bucket) {
    setHead(bucket, entry->next);
  } else {
    *link = entry->next;
  }
  return entry;
}

// Unlinks the entry of `id`; returns its record or NULL.
void* unlinkEntry(HashObj** table, int buckets, int id) {
  HashObj* entry = takeFromBucket(&table[id % buckets], id);
  if (entry == nullptr) return nullptr;
  void* record = entry->object;
  qv::core::poolDelete(PoolId::HashObj, entry);
  return record;
}

HashObj* newEntry(int id, void* record) {
  HashObj* entry = qv::core::poolNew<HashObj>(PoolId::HashObj);
  if (entry == nullptr) return nullptr;
  entry->id = id;
  entry->object = record;
  return entry;
}

void pushOnBucket(HashObj** bucket, HashObj* entry) {
  entry->next = *bucket;
  setHead(bucket, entry);
}

void pushEntry(HashObj** table, int buckets, HashObj* entry) {
  pushOnBucket(&table[entry->id % buckets], entry);
}

}  // namespace

// ---- applications -------------------------------------------------------

namespace {

// Frees the records of a list whose entries are pool records of one kind.
void freeRecordList(CObList*& list, PoolId pool) {
  if (list == nullptr) return;
  while (list->count > 0) QVI_PoolFree(&qv::core::pool(pool), QVI_ListRemoveHead(list));
  QVI_ListDelete(list);
  list = nullptr;
}

// The last hold is gone: nothing reaches the record any more.
void freeApplication(AppObj* app) {
  freeRecordList(app->callbacks, PoolId::CBObj);
  QVI_ReleaseSyncObject(app->callbackLock);
  QVI_ReleaseSyncObject(app->associationLock);
  QVI_ReleaseSyncObject(app->negotiationLock);
  qv::core::poolDelete(PoolId::AppObj, app);
}

AppObj* applicationOf(const HashObj* entry) {
  return static_cast<AppObj*>(entry->object);
}

}  // namespace

namespace qv::core {

HeldApplication::~HeldApplication() {
  QVI_DropAppObj(app_);
}

// The lookups below call it for a record found in the table under
// S.appObjSemaphore, so that its registration still holds it.
HeldApplication holdApplication(AppObj* app) {
  if (app == nullptr) return HeldApplication();
  app->holds.fetch_add(1, std::memory_order_relaxed);
  return HeldApplication(app);
}

int applicationCallHoldsForTests(int appId) {
  LockGuard guard(S.appObjSemaphore);
  HashObj* entry = findEntry(S.applicationTable, kAppTableBuckets, appId, false);
  return entry != nullptr ? applicationOf(entry)->holds.load() - 1 : -1;
}

}  // namespace qv::core

int QVI_newAppObj(AppObj** app) {
  *app = qv::core::poolNew<AppObj>(PoolId::AppObj);
  if (*app == nullptr) return -1;
  (*app)->holds.store(1, std::memory_order_relaxed);  // the registration's
  qv::core::LockGuard guard(S.appObjSemaphore);
  bool wrapped = false;
  int id = 0;
  do {
    id = ++S.applicationIdCounter;
    if (id > kLastApplicationId) {
      if (wrapped) {
        qv::core::poolDelete(PoolId::AppObj, *app);
        *app = nullptr;
        return -1;
      }
      wrapped = true;
      S.applicationIdCounter = id = kFirstApplicationId;
    }
  } while (bucketHolds(S.applicationTable[id % qv::core::kAppTableBuckets], id));
  (*app)->appId = id;
  HashObj* entry = newEntry(id, *app);
  if (entry == nullptr) {
    qv::core::poolDelete(PoolId::AppObj, *app);
    *app = nullptr;
    return -1;
  }
  pushEntry(S.applicationTable, qv::core::kAppTableBuckets, entry);
  return id;
}

qv::core::HeldApplication QVI_FindAppObj(int appId) {
  if (appId < 0) return {};
  qv::core::LockGuard guard(S.appObjSemaphore);
  HashObj* entry = findEntry(S.applicationTable, qv::core::kAppTableBuckets, appId, true);
  return qv::core::holdApplication(entry != nullptr ? applicationOf(entry) : nullptr);
}

qv::core::HeldApplication QVI_FindAppObjByTitle(const char* title) {
  if (title == nullptr || title[0] == '\0' || std::strlen(title) > 17) return {};
  // Trim: leading blanks skipped, at most 16 characters kept, trailing blanks removed.
  while (*title == ' ') ++title;
  char trimmed[17] = {};
  std::strncpy(trimmed, title, 16);
  for (int i = static_cast<int>(std::strlen(trimmed)) - 1; i >= 0 && trimmed[i] == ' '; --i) {
    trimmed[i] = '\0';
  }
  if (trimmed[0] == '\0') return {};
  qv::core::LockGuard guard(S.appObjSemaphore);
  for (int b = 0; b < qv::core::kAppTableBuckets; ++b) {
    for (HashObj* entry = S.applicationTable[b]; entry != nullptr; entry = entry->next) {
      AppObj* app = applicationOf(entry);
      if (std::strcmp(app->title, trimmed) == 0) {
        findEntry(S.applicationTable, qv::core::kAppTableBuckets, app->appId, true);
        return qv::core::holdApplication(app);
      }
    }
  }
  return {};
}

qv::core::HeldApplication QVI_FirstUserAppObj() {
  qv::core::LockGuard guard(S.appObjSemaphore);
  int seen = 0;
  for (int b = 0; b < qv::core::kAppTableBuckets; ++b) {
    for (HashObj* entry = S.applicationTable[b]; entry != nullptr; entry = entry->next) {
      if (++seen == 2) return qv::core::holdApplication(applicationOf(entry));
    }
  }
  return {};
}

bool QVI_releaseAppObj(int appId) {
  if (appId < 0) return false;
  // Not found: another release of the application came first.
  qv::core::LockGuard guard(S.appObjSemaphore);
  return unlinkEntry(S.applicationTable, qv::core::kAppTableBuckets, appId) != nullptr;
}

void QVI_DropAppObj(AppObj* app) {
  if (app == nullptr) return;
  if (app->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) freeApplication(app);
}

// ---- associations -------------------------------------------------------

int QVI_newSesObj(SesObj** session) {
  *session = qv::core::poolNew<SesObj>(PoolId::SesObj);
  if (*session == nullptr) return -1;
  qv::core::LockGuard guard(S.sesObjSemaphore);
  if (++S.associationIdCounter > kLastAssociationId) S.associationIdCounter = kFirstAssociationId;
  int candidate = S.associationIdCounter;
  HashObj* entry = newEntry(candidate, *session);
  if (entry == nullptr) {
    qv::core::poolDelete(PoolId::SesObj, *session);
    *session = nullptr;
    return -1;
  }
  // Probe past identifiers still in use; the counter itself stays.
  while (bucketHolds(S.associationTable[candidate % qv::core::kSessionTableBuckets], candidate)) {
    if (candidate >= kLastSessionCandidate) {
      QVlog_Function("QVI_newSesObj", QV_LOG_ERROR,
                     "Internal error, running out of session object IDs");
      qv::core::poolDelete(PoolId::HashObj, entry);
      qv::core::poolDelete(PoolId::SesObj, *session);
      *session = nullptr;
      return -1;
    }
    ++candidate;
  }
  entry->id = candidate;
  (*session)->associationId = candidate;
  pushEntry(S.associationTable, qv::core::kSessionTableBuckets, entry);
  return candidate;
}

SesObj* QVI_FindSesObj(int associationId, int busyMark, int abortRequest, int* wasBusy) {
  if (associationId < 0) return nullptr;
  qv::core::LockGuard guard(S.sesObjSemaphore);
  HashObj* entry =
      findEntry(S.associationTable, qv::core::kSessionTableBuckets, associationId, true);
  if (entry == nullptr) {
    if (wasBusy != nullptr) *wasBusy = 0;
    return nullptr;
  }
  if (wasBusy != nullptr) *wasBusy = 0;
  auto* session = static_cast<SesObj*>(entry->object);
  AssocObj* association = session->association;
  if (busyMark != 0) {
    // A session still being opened, or already ending, has no handle to
    // mark: no network call may start on it.
    if (association == nullptr || session->ending != 0) return nullptr;
    if (association->busy != 0) {
      if (wasBusy != nullptr) *wasBusy = 1;
      if (abortRequest != 0) {
        if (association->transport != nullptr) association->transport->abortFlag = 1;
        association->abortRequested = static_cast<uint32_t>(abortRequest);
      }
      return nullptr;
    }
    association->busy = busyMark;
  }
  return session;
}

void QVI_releaseSesObj(int associationId) {
  if (associationId < 0) return;
  qv::core::LockGuard guard(S.sesObjSemaphore);
  void* record = unlinkEntry(S.associationTable, qv::core::kSessionTableBuckets, associationId);
  if (record == nullptr) {
    QVlog_Function("QVI_releaseSesObj", QV_LOG_ERROR,
                   "Internal error, could not find session object to free");
    return;
  }
  qv::core::poolDelete(PoolId::SesObj, static_cast<SesObj*>(record));
}

// ---- objects --------------------------------------------------------------

namespace qv::core {

namespace {
// The object table's buckets are guarded in groups of seven: the group's
// lock sits on the cache line of its buckets' heads, so an insert, lookup
// or removal touches one line of the table besides the entries it walks.
// A group is held for one insert, lookup or removal, so threads creating
// and finding objects of their own seldom meet; a walk holds one group at
// a time.  S.msgObjSemaphore keeps its own job: the free functions hold it
// so that no object record is given back while another free or a walk is
// under way.  Readers creating items therefore never wait for another
// thread freeing a file.
ObjectBucketGroup& groupOf(int id) {
  return S.messageTable[id % kMessageTableBuckets / kBucketsPerGroup];
}

HashObj** bucketIn(ObjectBucketGroup& group, int id) {
  return &group.heads[id % kMessageTableBuckets % kBucketsPerGroup];
}

// Moves the object counter on by one, from the last identifier back to the
// first; false when it wraps a second time for the same caller (every
// identifier is taken).  A wrap marks the identifiers as reused before the
// counter goes back, so a thread given one of the reused identifiers sees
// the mark.
bool nextSharedObjectId(bool* wrapped, int* id) {
  std::atomic_ref<int> counter(S.messageIdCounter);
  const int before = counter.fetch_add(1, std::memory_order_acq_rel);
  if (before >= kFirstObjectId - 1 && before < kLastObjectId) {
    *id = before + 1;
    return true;
  }
  int current = counter.load(std::memory_order_acquire);
  int next = 0;
  bool wraps = false;
  do {
    wraps = current >= kLastObjectId || current < kFirstObjectId - 1;
    next = wraps ? kFirstObjectId : current + 1;
    if (wraps) std::atomic_ref<int>(S.messageIdsReused).store(1, std::memory_order_relaxed);
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
  if (wraps) {
    if (*wrapped) return false;
    *wrapped = true;
  }
  *id = next;
  return true;
}

// Each thread takes identifiers from the counter a block at a time and
// hands them out in order: threads creating objects at once neither share
// the counter's cache line per object nor land in the same bucket groups
// (a block spans groups of its own).  One thread alone still gets every
// number in turn.  A block is good while the counter has not been set
// again since it was taken (start-up, reset, the test seam); near the last
// identifier they come one at a time.
constexpr int kObjectIdsPerBlock = 64;
constexpr int kLastBlockCounter = kLastObjectId - 4096;
std::atomic<uint64_t> gObjectIdEra{1};

struct ObjectIdBlock {
  uint64_t era = 0;
  int next = 0;
  int end = 0;  // one past the block's last identifier
};
thread_local ObjectIdBlock tObjectIds;

bool nextObjectId(bool* wrapped, int* id) {
  ObjectIdBlock& block = tObjectIds;
  const uint64_t era = gObjectIdEra.load(std::memory_order_acquire);
  if (block.era == era && block.next < block.end) {
    *id = block.next++;
    return true;
  }
  std::atomic_ref<int> counter(S.messageIdCounter);
  const int current = counter.load(std::memory_order_relaxed);
  if (current >= kFirstObjectId - 1 && current < kLastBlockCounter) {
    const int before = counter.fetch_add(kObjectIdsPerBlock, std::memory_order_acq_rel);
    if (before >= kFirstObjectId - 1 && before < kLastBlockCounter) {
      block = ObjectIdBlock{era, before + 2, before + 1 + kObjectIdsPerBlock};
      *id = before + 1;
      return true;
    }
  }
  block = ObjectIdBlock{};
  return nextSharedObjectId(wrapped, id);
}

bool identifiersReused() {
  return std::atomic_ref<int>(S.messageIdsReused).load(std::memory_order_relaxed) != 0;
}
}  // namespace

int insertObject(void* record) {
  // The entry is made before any group is held; the identifier is taken
  // once it is in its bucket, under the group that a concurrent insert of
  // the same number would need.
  HashObj* entry = newEntry(0, record);
  if (entry == nullptr) return -1;
  bool wrapped = false;
  for (;;) {
    int id = 0;
    if (!nextObjectId(&wrapped, &id)) {
      qv::core::poolDelete(PoolId::HashObj, entry);
      QVlog(QV_LOG_ERROR, "No message IDs available!!");
      return -1;
    }
    ObjectBucketGroup& group = groupOf(id);
    std::lock_guard<WordLock> guard(group.lock);
    HashObj** bucket = bucketIn(group, id);
    if (identifiersReused() && bucketHolds(*bucket, id)) continue;
    entry->id = id;
    pushOnBucket(bucket, entry);
    return id;
  }
}

void* findObject(int id) {
  if (id < 0) return nullptr;
  ObjectBucketGroup& group = groupOf(id);
  std::lock_guard<WordLock> guard(group.lock);
  HashObj* entry = findInBucket(bucketIn(group, id), id, false);
  return entry != nullptr ? entry->object : nullptr;
}

void removeObject(int id) {
  if (id < 0) return;
  HashObj* entry = nullptr;
  bool bucketEmpty = false;
  {
    // The entry goes back to its pool after the group is left: a group
    // is never held through a pool's lock.
    ObjectBucketGroup& group = groupOf(id);
    std::lock_guard<WordLock> guard(group.lock);
    HashObj** bucket = bucketIn(group, id);
    bucketEmpty = *bucket == nullptr;
    if (!bucketEmpty) entry = takeFromBucket(bucket, id);
  }
  if (bucketEmpty) {
    QVlog_Function("QVI_releaseMsgObj", QV_LOG_ERROR,
                   "Internal error, could not find hash bucket for message object to free");
  } else if (entry == nullptr) {
    QVlog_Function("QVI_releaseMsgObj", QV_LOG_ERROR,
                   "Internal error, could not find message object to free");
  } else {
    qv::core::poolDelete(PoolId::HashObj, entry);
  }
}

void removeObjects(const int* ids, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) removeObject(ids[i]);
}

namespace {
// A group whose buckets all read as empty is passed over without its lock:
// an entry pushed meanwhile is one inserted during the walk.
bool groupLooksEmpty(ObjectBucketGroup& group) {
  for (HashObj*& head : group.heads) {
    if (std::atomic_ref<HashObj*>(head).load(std::memory_order_relaxed) != nullptr) return false;
  }
  return true;
}
}  // namespace

void forEachObject(void (*visit)(void* record, void* context), void* context) {
  for (ObjectBucketGroup& group : S.messageTable) {
    if (groupLooksEmpty(group)) continue;
    std::lock_guard<WordLock> guard(group.lock);
    for (HashObj* bucket : group.heads) {
      for (HashObj* entry = bucket; entry != nullptr; entry = entry->next) {
        visit(entry->object, context);
      }
    }
  }
}

void setIdentifierCountersForTests(int applicationCounter, int associationCounter,
                                   int messageCounter) {
  S.applicationIdCounter = applicationCounter;
  S.associationIdCounter = associationCounter;
  if (messageCounter < S.messageIdCounter) S.messageIdsReused = 1;
  S.messageIdCounter = messageCounter;
  gObjectIdEra.fetch_add(1, std::memory_order_acq_rel);
}

void restartObjectIdentifiers() {
  S.messageIdCounter = kFirstObjectId - 1;
  S.messageIdsReused = 0;
  gObjectIdEra.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qv::core
