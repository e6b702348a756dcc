// Trees on several threads: three threads build, walk and change trees of
// their own and hand them to a fourth, which frees them, while the tree lock
// and the object-table lock are taken in their one order by all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv3msg.h"
#include "reports/report_fixture.h"

namespace {

// Adds no members to ReportFixture.
class SrThreads : public qv::test::ReportFixture {};

// The mutex guards roots and buildersLeft. The freer sleeps on ready until a root is queued or no
// builder is left.
struct Handover {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<int> roots;
  int buildersLeft = 0;
};

// Builds one tree, walks it, deletes a child; the failures it met.
int buildWalkAndDelete(int round, int* root) {
  // Counts every status that is not normal completion, plus each count mismatch below.
  int failures = 0;
  auto check = [&](int status) { failures += status == QV_NORMAL_COMPLETION ? 0 : 1; };
  // Each call builds its own tree from a new root, so the builders never share a tree.
  check(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", nullptr, SR_SEPARATE, "1", "99", "Root", root));
  int container = 0, item = 0;
  check(QV_SRH_Add_CONTAINER_Child(*root, SR_CONTAINS, SR_SEPARATE, nullptr, &container));
  for (int i = 0; i < 8; ++i) {
    check(QV_SRH_Add_TEXT_Child(container, SR_CONTAINS, "1", "99", "x",
                                std::to_string(round).c_str(), &item));
  }
  // item holds the last of the eight text children, so the root gets an INFERRED FROM reference to
  // it.
  check(QV_SRH_Add_Reference(*root, SR_INFERRED_FROM, item));
  int child = 0, isLast = 0, count = 0;
  // The plain walk ends either on a status other than 1 or on child 0, the end marker that
  // ChildWalkAndRoot shows.
  for (int s = QV_SR_Get_First_Child(container, &child, &isLast); s == 1 && child != 0;
       s = QV_SR_Get_Next_Child(container, &child, &isLast)) {
    ++count;
  }
  failures += count == 8 ? 0 : 1;
  int first = 0;
  check(QV_SR_Get_First_Child(container, &first, &isLast));
  // Deleting the first child must leave 8 - 1 = 7 children.
  check(QV_SR_Delete_Child(first));
  check(QV_SR_Get_Child_Count(container, &count));
  failures += count == 7 ? 0 : 1;
  return failures;
}

TEST_F(SrThreads, BuildersAndAFreerDoNotWaitOnEachOther) {
  constexpr int kBuilders = 3;
  constexpr int kRounds = 40;
  Handover handover;
  handover.buildersLeft = kBuilders;
  std::atomic<int> failures{0};
  std::atomic<int> freed{0};

  // The lock is held only while the freer touches the queue. It is released around QV_SRH_Free_SR
  // so builders can queue roots while a tree is being freed.
  std::thread freer([&] {
    std::unique_lock<std::mutex> lock(handover.mutex);
    for (;;) {
      handover.ready.wait(lock,
                          [&] { return !handover.roots.empty() || handover.buildersLeft == 0; });
      // Woken with an empty queue means buildersLeft reached 0, so every root has already been
      // queued and freed.
      if (handover.roots.empty()) return;
      const int root = handover.roots.front();
      handover.roots.pop_front();
      lock.unlock();
      if (QV_SRH_Free_SR(root) == QV_NORMAL_COMPLETION) {
        ++freed;
      } else {
        ++failures;
      }
      lock.lock();
    }
  });
  std::vector<std::thread> builders;
  for (int b = 0; b < kBuilders; ++b) {
    // Each builder queues kRounds roots, and a notify follows each push.
    builders.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        int root = 0;
        failures += buildWalkAndDelete(round, &root);
        // The guard lives only for this loop iteration, so the lock is dropped before the next
        // build starts.
        std::lock_guard<std::mutex> guard(handover.mutex);
        handover.roots.push_back(root);
        handover.ready.notify_one();
      }
      // The decrement comes after the builder's last push, so the freer cannot finish while one of
      // its roots is still unqueued.
      std::lock_guard<std::mutex> guard(handover.mutex);
      --handover.buildersLeft;
      handover.ready.notify_one();
    });
  }
  // The freer is joined last; it returns once the builders are done and the queue is empty.
  for (std::thread& builder : builders) builder.join();
  freer.join();
  EXPECT_EQ(failures.load(), 0);
  // 3 builders × 40 rounds = 120 trees must each be freed exactly once.
  EXPECT_EQ(freed.load(), kBuilders * kRounds);
}

}  // namespace
