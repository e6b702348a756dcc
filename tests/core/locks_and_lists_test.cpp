// The lock store and CObList.
#include <thread>

#include "core/list.h"
#include "core/sync.h"
#include "support/state_fixture.h"

namespace {

class LocksAndLists : public qv::test::StateFixture {};

TEST_F(LocksAndLists, ReleasedLockIsHandedBackFirst) {
  SyncObject* lock = QVI_GetSyncObject();
  QVI_ReleaseSyncObject(lock);
  EXPECT_EQ(QVI_GetSyncObject(), lock);
  QVI_ReleaseSyncObject(lock);
}

TEST_F(LocksAndLists, ReleasingNullChangesNothing) {
  const auto before = qv::core::syncStoreCounts();
  QVI_ReleaseSyncObject(nullptr);
  const auto after = qv::core::syncStoreCounts();
  EXPECT_EQ(after.inUse, before.inUse);
  EXPECT_GT(after.inUse, 0);  // the state's own locks are still there
}

TEST_F(LocksAndLists, LocksAreRecursiveAndHeldAgainstOtherThreads) {
  SyncObject* lock = QVI_GetSyncObject();
  QVI_EnterSemaphore(lock);
  QVI_EnterSemaphore(lock);
  QVI_LeaveSemaphore(lock);
  bool otherGotIt = false;
  std::thread other([&] {
    otherGotIt = pthread_mutex_trylock(&lock->mutex) == 0;
    if (otherGotIt) pthread_mutex_unlock(&lock->mutex);
  });
  other.join();
  EXPECT_FALSE(otherGotIt);  // still held once
  QVI_LeaveSemaphore(lock);
  QVI_ReleaseSyncObject(lock);
}

// A recycled lock record serves its next owner as a new mutex: owners that
// nest the same records in another order, one after the other, break no lock
// order (ThreadSanitizer would report an inversion otherwise).
TEST_F(LocksAndLists, RecycledLocksAreNewLocksForTheThreadThatTakesThemNext) {
  SyncObject* outer = QVI_GetSyncObject();
  SyncObject* inner = QVI_GetSyncObject();
  std::thread([&] {
    qv::core::LockGuard first(outer);
    qv::core::LockGuard second(inner);
  }).join();
  QVI_ReleaseSyncObject(outer);
  QVI_ReleaseSyncObject(inner);

  // The store hands the records back from the head of its free list.
  SyncObject* again = QVI_GetSyncObject();
  SyncObject* againToo = QVI_GetSyncObject();
  ASSERT_EQ(again, inner);
  ASSERT_EQ(againToo, outer);
  std::thread([&] {
    qv::core::LockGuard first(again);
    qv::core::LockGuard second(againToo);
  }).join();
  QVI_ReleaseSyncObject(again);
  QVI_ReleaseSyncObject(againToo);
}

TEST_F(LocksAndLists, ListOperations) {
  CObList* list = QVI_ListNew();
  ASSERT_NE(list, nullptr);
  int a = 1, b = 2, c = 3;
  CNode* nodeB = QVI_ListAddTail(list, &b);
  QVI_ListAddHead(list, &a);
  QVI_ListAddTail(list, &c);
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(QVI_ListFindIndex(list, 1), nodeB);
  EXPECT_EQ(QVI_ListFindIndex(list, 3), nullptr);
  EXPECT_EQ(QVI_ListFindIndex(list, -1), nullptr);
  EXPECT_EQ(QVI_ListFind(list, &b, nullptr), nodeB);
  EXPECT_EQ(QVI_ListFind(list, &b, nodeB), nullptr);  // never the start node itself

  std::vector<int> seen;
  for (CNode* position = list->head; position != nullptr;) {
    CNode* current = position;
    seen.push_back(*static_cast<int*>(QVI_ListGetNext(&position)));
    if (current == nodeB) QVI_ListRemoveAt(list, current);  // removal after moving past
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(QVI_ListRemoveTail(list), &c);
  EXPECT_EQ(QVI_ListRemoveHead(list), &a);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(QVI_ListRemoveHead(list), nullptr);
  QVI_ListDelete(list);
}

}  // namespace
